// The Q5 firmware's single-domain commands: adding, removing, changing the
// type and the flags of one domain with their refusals, what each keeps, and
// the ready-not-ready pulse.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "DriveHarness.h"
#include "platform/Machine.h"
#include "sim/Drive.h"

namespace {

using namespace simtest;
using sim::Domain;
using sim::Drive;
using sim::DriveDescription;

// The default drive: 64 MiB removable and 8 MiB CD, a flash of both.
constexpr std::uint32_t kRemovable = 64 * 2048;
// Counted in 512-byte sectors like the removable one, although the LUN itself uses 2048-byte
// blocks: 8 MiB is 16384 here.
constexpr std::uint32_t kCd = 8 * 2048;

// The 8-byte body of the add command, little-endian: record(2, 2, 0, 2048) gives 02 02 00 00 00 08
// 00 00.
Bytes record(std::uint8_t type, std::uint8_t lun, std::uint16_t flags, std::uint32_t sectors) {
  return {type, lun, std::uint8_t(flags), std::uint8_t(flags >> 8), std::uint8_t(sectors), std::uint8_t(sectors >> 8),
          std::uint8_t(sectors >> 16), std::uint8_t(sectors >> 24)};
}

// Gives the reason bits only if the last error belongs to this command: 0x00230008 gives 8 for
// code 0x23. Zero means either no error or one left by another command.
std::uint32_t errorOf(const Drive& drive, std::uint16_t code) {
  const std::uint32_t last = drive.firmwareState().lastError;
  return last >> 16 == code ? last & 0xFFFF : 0;
}

// A drive whose flash leaves 8 MiB free after its two LUNs.
DriveDescription roomy() {
  DriveDescription description = DriveDescription::q5();
  description.flashSectors = kRemovable + kCd + 8 * 2048;
  return description;
}

Reply command(Drive& drive, std::uint16_t code, Bytes data) {
  return send(drive, 0, q5Block(code), ScsiDirection::Out, std::move(data));
}

TEST(Q5SingleDomain, RefusalsNameTheirFirstBitAndChangeNothing) {
  struct Case {
    const char* what;
    std::uint16_t code;
    Bytes data;
    std::uint32_t bits;
    std::function<void(Drive&)> setUp = [](Drive&) {};
  };
  // A visible domain's LUN byte must equal the number of LUNs present, so a third domain on this
  // drive carries 2. Free flash is 8 MiB, or 16384 sectors, which 9 * 2048 = 18432 exceeds.
  const std::vector<Case> cases = {
      {"add: a LUN byte that is not the count", 0x23, record(2, 1, 0, 2048), 8},
      {"add: a hidden domain with a LUN byte", 0x23, record(1, 2, 0, 2048), 8},
      {"add: a type not offered", 0x23, record(4, 255, 0, 2048), 4},
      {"add: not whole units", 0x23, record(2, 2, 0, 100), 1},
      {"add: beyond the free flash", 0x23, record(2, 2, 0, 9 * 2048), 1},
      {"add: the maximum reached", 0x23, record(2, 4, 0, 64), 2,
       [](Drive& d) {
         // Fills the drive up to four domains. The LUN byte rises with each add, 2 then 3, to
         // match the count at that moment.
         for (int i = 0; i < 2; ++i)
           command(d, 0x23, record(2, static_cast<std::uint8_t>(2 + i), 0, 64));
       }},
      {"remove: a body that is not the other LUN bytes", 0x24, {1, 0}, 2},
      {"remove: a body without its zero", 0x24, {0, 1}, 2},
      {"remove: a private area on the last", 0x24, {0, 1, 0}, 4,
       [](Drive& d) {
         // Remove acts on the last domain, so a third is added to carry the private area. The body
         // then lists the LUN bytes that remain, 0 and 1, and a closing zero.
         command(d, 0x23, record(2, 2, 0, 2048));
       }},
      {"change: no such index", 0x25, {5, 2, 0, 0, 0}, 1},
      {"change: a type not offered", 0x25, {0, 4, 0, 0, 0}, 16},
      {"change: a locked CD", 0x25, {1, 2, 0, 0, 0}, 4, [](Drive& d) { d.setCdLocked(1, true); }},
      {"change: a hidden domain before a CD", 0x25, {0, 1, 0, 0, 0}, 2},
      {"flags: no such index", 0x26, {7, 1, 0}, 1},
      {"flags: protection on the CD", 0x26, {1, 1, 0}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drive drive(roomy());
    c.setUp(drive);
    // The case is picked by the words in its label, so they must stay in it. The area goes on
    // index 2, which exists only after setUp.
    if (std::string(c.what).find("private area") != std::string::npos) drive.setPrivateAreaSectors(2, 64);
    // Taken after the set-up, so that only changes made by the refused command itself would show.
    const auto before = drive.firmwareState().domains;
    const Reply reply = command(drive, c.code, c.data);
    EXPECT_EQ(reply.result.status, platform::kScsiStatusCheckCondition);
    EXPECT_EQ(errorOf(drive, c.code), c.bits);
    EXPECT_EQ(drive.firmwareState().domains, before);
  }
  Drive single(DriveDescription::q5());
  // With two domains the body is the remaining LUN byte 0 and the closing zero. This one succeeds
  // and leaves a single domain, which the next remove must refuse with bit 1.
  command(single, 0x24, {0, 0});
  EXPECT_EQ(errorOf(single, 0x24), 0u);
  EXPECT_EQ(command(single, 0x24, {0}).result.status, platform::kScsiStatusCheckCondition);
  EXPECT_EQ(errorOf(single, 0x24), 1u);
}

TEST(Q5SingleDomain, AnAddedDomainTakesTheFillAndTheOthersKeepTheirBytes) {
  Drive drive(roomy());
  const Bytes mark(512, 0x5A);
  ASSERT_TRUE(drive.writeLun(0, 0, mark));
  // Takes exactly the 16384 free sectors, the largest size that fits.
  ASSERT_EQ(command(drive, 0x23, record(2, 2, 0, 8 * 2048)).result.status, platform::kScsiStatusGood);
  ASSERT_EQ(drive.lunCount(), 3u);
  EXPECT_EQ(drive.lunStatus(2).blocks, 8u * 2048);
  Bytes read(512);
  ASSERT_TRUE(drive.readLun(0, 0, read));
  EXPECT_EQ(read, mark);
  ASSERT_TRUE(drive.readLun(2, 0, read));
  const auto fill = sim::domainFillPattern();
  // Compares one sector, so the pattern must be at least 512 bytes long.
  EXPECT_TRUE(std::equal(read.begin(), read.end(), fill.begin()));

  ASSERT_EQ(command(drive, 0x24, {0, 1, 0}).result.status, platform::kScsiStatusGood);
  EXPECT_EQ(drive.lunCount(), 2u);
  ASSERT_TRUE(drive.readLun(0, 0, read));
  EXPECT_EQ(read, mark);
}

TEST(Q5SingleDomain, ATypeChangeKeepsTheBytesInTheNewBlocks) {
  Drive drive(DriveDescription::q5());
  // 2048 bytes are one CD block, or the first four sectors of the removable LUN.
  Bytes mark(2048, 0);
  for (std::size_t i = 0; i < mark.size(); ++i) mark[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(drive.writeLun(0, 0, mark));
  ASSERT_EQ(command(drive, 0x25, {0, 3, 0, 0, 0}).result.status, platform::kScsiStatusGood);
  EXPECT_EQ(drive.lunStatus(0).kind, sim::LunKind::Cd);
  // The size in bytes stays the same while blocks grow fourfold: 131072 sectors become 32768
  // blocks.
  EXPECT_EQ(drive.lunStatus(0).blocks, kRemovable / 4);
  // Puts the LUN in the ready state, so the read below depends on the stored bytes alone.
  drive.setReady(0);
  const Reply read = sendIn(drive, 0, read10(0, 1), 2048);
  ASSERT_EQ(read.result.status, platform::kScsiStatusGood);
  EXPECT_EQ(read.data, mark);
  EXPECT_EQ(drive.firmwareState().domains[0].type, 3);
}

TEST(Q5SingleDomain, FlagBitZeroWriteProtectsTheLunAndTheDrivesOwnBitsStay) {
  Drive drive(DriveDescription::q5());
  drive.setCdLocked(1, true);
  // 0x0B asks for bits 0, 1 and 3, but only bit 0 is the host's to set, so the flags become
  // 0x0001.
  ASSERT_EQ(command(drive, 0x26, {0, 0x0B, 0}).result.status, platform::kScsiStatusGood);
  EXPECT_EQ(drive.firmwareState().domains[0].flags, 0x0001);
  const Reply write = send(drive, 0, write10(0, 1), ScsiDirection::Out, Bytes(512, 1));
  EXPECT_EQ(write.result.status, platform::kScsiStatusCheckCondition);
  EXPECT_EQ(write.result.sense[2] & 0x0F, 0x07);
  const Reply sense = sendIn(drive, 0, {0x5A, 0, 0x05, 0, 0, 0, 0, 0, 64, 0}, 64);
  EXPECT_EQ(sense.data[3] & 0x80, 0x80);
  // The host clears the CD's flags, yet the lock set above stays as 0x0008, since that bit belongs
  // to the drive.
  ASSERT_EQ(command(drive, 0x26, {1, 0, 0}).result.status, platform::kScsiStatusGood);
  EXPECT_EQ(drive.firmwareState().domains[1].flags, 0x0008);
  ASSERT_EQ(command(drive, 0x26, {0, 0, 0}).result.status, platform::kScsiStatusGood);
  EXPECT_EQ(send(drive, 0, write10(0, 1), ScsiDirection::Out, Bytes(512, 1)).result.status, platform::kScsiStatusGood);
}

TEST(Q5SingleDomain, APulseKeepsItsLunNotReadyForItsTimeThenReportsOneUnitAttention) {
  // The clock belongs to a machine shared by the whole process, so it is reset before the drive is
  // created.
  platform::Machine::instance().reset();
  platform::Clock& clock = platform::Machine::instance().clock();
  Drive drive(DriveDescription::q5());
  const Bytes testUnitReady(6, 0);
  // Without a set time the pulse is over at once: the next command gets the unit attention, key 6,
  // and the one after succeeds.
  ASSERT_EQ(sendNone(drive, 0, q5Block(0x100, {0})).result.status, platform::kScsiStatusGood);
  EXPECT_EQ(sendNone(drive, 0, testUnitReady).result.sense[2], 0x06);
  EXPECT_EQ(sendNone(drive, 0, testUnitReady).result.status, platform::kScsiStatusGood);

  drive.setPulseNotReadyMs(60000);
  ASSERT_EQ(sendNone(drive, 0, q5Block(0x100, {0})).result.status, platform::kScsiStatusGood);
  // Within the pulse the key is 2, not ready, and only for the pulsed LUN; LUN 1 goes on
  // answering.
  EXPECT_EQ(sendNone(drive, 0, testUnitReady).result.sense[2], 0x02);
  EXPECT_EQ(sendNone(drive, 1, testUnitReady).result.status, platform::kScsiStatusGood);
  // Moves the clock by exactly the pulse time, so the LUN must be back at 60000 ms and not one
  // later.
  clock.setNow(clock.nowMs() + 60000);
  EXPECT_EQ(sendNone(drive, 0, testUnitReady).result.sense[2], 0x06);
  EXPECT_EQ(sendNone(drive, 0, testUnitReady).result.status, platform::kScsiStatusGood);
  EXPECT_EQ(sendNone(drive, 0, q5Block(0x100, {4})).result.status, platform::kScsiStatusCheckCondition);
}

}  // namespace
