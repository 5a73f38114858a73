// The older family's flash areas as its firmware keeps them: the deposit on
// LUN 0 at once, the mode's LUN set at the next attach, each area's bytes,
// and the vendor key's hold on configuration and CD writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "DriveHarness.h"

namespace {

using namespace simtest;
using sim::Drive;
using sim::DriveDescription;

// Equals 1 MiB. Command 0x041 takes its size in these units while the drive reports sectors, so 16
// units read back as 32768.
constexpr std::uint32_t kUnit = 2048;  // sectors

// Packs the values little-endian into a zeroed buffer. `length` has to be at least four bytes per
// value, as the writes aren't checked; whatever is left over stays zero.
Bytes words(std::initializer_list<std::uint32_t> values, std::size_t length) {
  Bytes data(length, 0);
  std::size_t at = 0;
  for (std::uint32_t v : values) {
    for (int i = 0; i < 4; ++i) data[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    at += 4;
  }
  return data;
}

// The top byte is widened before the shift, since shifting it as an int could reach the sign bit.
std::uint32_t le32(const Bytes& data, std::size_t at) {
  return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<std::uint32_t>(data[at + 3]) << 24;
}

// The 32 bytes are the unit count in bytes 0 to 3, the login record in bytes 4 to 19 and zeros
// after that. A later login has to repeat the same sixteen bytes.
Reply configureDeposit(Drive& drive, std::uint32_t units, std::uint8_t record) {
  Bytes data = words({units}, 32);
  std::fill(data.begin() + 4, data.begin() + 20, record);
  return send(drive, 0, kavBlock(0x041), ScsiDirection::Out, data);
}

// Logs in to the deposit when the record matches the configured one. A record of zeros goes back
// to the public area.
Reply switchTo(Drive& drive, std::uint8_t record) {
  return send(drive, 0, kavBlock(0x042), ScsiDirection::Out, Bytes(16, record));
}

// A changed mode reaches the LUN set only through this cycle.
void reattach(Drive& drive) {
  drive.detach({});
  drive.attach();
}

TEST(KavFlash, TheDepositShowsOnLunZeroAtOnceAndEachAreaKeepsItsBytes) {
  Drive drive(DriveDescription::kav());
  const Bytes pattern(512, 0xA5);
  ASSERT_TRUE(drive.writeLun(0, 0, pattern));
  ASSERT_TRUE(configureDeposit(drive, 16, 0x11).result.good());
  // The default 64 units less the 16 of the deposit.
  EXPECT_EQ(drive.lunStatus(0).blocks, 48u * kUnit);
  const Reply params = sendIn(drive, 0, kavBlock(0x040), 20);
  EXPECT_EQ(le32(params.data, 4), 64u * kUnit);
  EXPECT_EQ(le32(params.data, 8), 16u * kUnit);
  Bytes first(512);
  ASSERT_TRUE(drive.readLun(0, 0, first));
  EXPECT_EQ(first, Bytes(512, 0)) << "a shrunk area starts zeroed";
  // Written again because shrinking cleared the first copy. The checks after logout and after
  // growing both look for this one.
  ASSERT_TRUE(drive.writeLun(0, 0, pattern));

  EXPECT_TRUE(switchTo(drive, 0x22).checkCondition(0x9, 0x80)) << "another record";
  ASSERT_TRUE(switchTo(drive, 0x11).result.good());
  EXPECT_EQ(drive.lunStatus(0).blocks, 16u * kUnit);
  // The host has to learn that the medium behind LUN 0 is now another one with another size.
  EXPECT_EQ(drive.lunStatus(0).ready, sim::ReadyState::UnitAttention);
  EXPECT_TRUE(configureDeposit(drive, 8, 0x11).checkCondition(0x9, 0x80)) << "logged in";
  // Logging out first is needed for the next configuration as well, which is refused during a
  // login.
  ASSERT_TRUE(switchTo(drive, 0).result.good());
  ASSERT_TRUE(drive.readLun(0, 0, first));
  EXPECT_EQ(first, pattern) << "the public area's own bytes";

  EXPECT_TRUE(configureDeposit(drive, 64, 0x11).checkCondition(0x9, 0x80)) << "no public unit left";
  EXPECT_TRUE(send(drive, 0, kavBlock(0x041), ScsiDirection::Out, Bytes(20, 0)).checkCondition(0x5, 0x24))
      << "20 bytes from firmware 4.3";
  // Zero units remove the deposit, and the public area grows from 48 units back to 64.
  ASSERT_TRUE(configureDeposit(drive, 0, 0).result.good());
  EXPECT_EQ(drive.lunStatus(0).blocks, 64u * kUnit);
  ASSERT_TRUE(drive.readLun(0, 0, first));
  EXPECT_EQ(first, pattern) << "a grown area keeps its bytes";
}

TEST(KavFlash, ASavedDriveKeepsTheAreaItsLunDoesNotShow) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("qb-kav-areas-" + std::to_string(::getpid()));
  // The process id keeps parallel runs apart; clearing the folder removes what an earlier run with
  // the same id may have left.
  std::filesystem::remove_all(folder);
  const Bytes publicBytes(512, 0x50), depositBytes(512, 0xD0);
  {
    Drive drive(DriveDescription::kav());
    ASSERT_TRUE(configureDeposit(drive, 16, 0x11).result.good());
    ASSERT_TRUE(drive.writeLun(0, 0, publicBytes));
    // From here LUN 0 shows the deposit, so the public bytes are in the area the LUN doesn't show
    // when the drive is saved.
    ASSERT_TRUE(switchTo(drive, 0x11).result.good());
    ASSERT_TRUE(drive.writeLun(0, 0, depositBytes));
    drive.save(folder);
  }
  const auto loaded = Drive::load(folder);
  Bytes first(512);
  EXPECT_EQ(loaded->lunStatus(0).blocks, 16u * kUnit) << "logged in";
  ASSERT_TRUE(loaded->readLun(0, 0, first));
  EXPECT_EQ(first, depositBytes);
  // Logging out after the load brings up the other area, whose bytes can come only from the
  // folder.
  ASSERT_TRUE(switchTo(*loaded, 0).result.good());
  EXPECT_EQ(loaded->lunStatus(0).blocks, 48u * kUnit);
  ASSERT_TRUE(loaded->readLun(0, 0, first));
  EXPECT_EQ(first, publicBytes);
  std::filesystem::remove_all(folder);
}

TEST(KavFlash, TheModesLunSetFollowsAtTheNextAttach) {
  Drive drive(DriveDescription::kav());
  EXPECT_TRUE(send(drive, 0, kavBlock(0x361), ScsiDirection::Out, words({3, 0}, 8)).checkCondition(0x9, 0x80))
      << "not permitted";
  // Flag byte 5 is what permits 0x361: the same command was refused just before.
  drive.setKavConfiguration({.flagByte5 = 1});
  ASSERT_TRUE(send(drive, 0, kavBlock(0x361), ScsiDirection::Out, words({3, 0}, 8)).result.good());
  EXPECT_EQ(le32(sendIn(drive, 0, kavBlock(0x360), 32).data, 0), 3u);
  // The configuration already reports mode 3, yet both LUNs remain until the drive is attached
  // again.
  EXPECT_EQ(drive.lunCount(), 2u);
  reattach(drive);
  ASSERT_EQ(drive.lunCount(), 1u);
  // Without a CD its 8 units join the 64 of the removable LUN.
  EXPECT_EQ(drive.lunStatus(0).blocks, 72u * kUnit);

  ASSERT_TRUE(send(drive, 0, kavBlock(0x361), ScsiDirection::Out, words({1, 16 * kUnit}, 8)).result.good());
  reattach(drive);
  ASSERT_EQ(drive.lunCount(), 2u);
  EXPECT_EQ(drive.lunStatus(1).kind, sim::LunKind::Cd);
  // CD blocks are 2048 bytes, four sectors each, so 16 units make 32768 / 4 = 8192 blocks.
  EXPECT_EQ(drive.lunStatus(1).blocks, 16u * kUnit / 4);
  EXPECT_EQ(drive.lunStatus(0).blocks, 0u) << "CD & Secure: no medium until a login";
  EXPECT_EQ(drive.lunStatus(0).ready, sim::ReadyState::NotReady);
  // The 72 units of flash less 16 for the CD leave 56, all of them deposit, which is why LUN 0 has
  // no public blocks to show.
  EXPECT_EQ(le32(sendIn(drive, 0, kavBlock(0x040), 20).data, 8), 56u * kUnit) << "the deposit spans the flash";
}

TEST(KavFlash, AVendorKeyHoldsConfigurationAndCdWritesOutsideItsSession) {
  Drive drive(DriveDescription::kav());
  // Configuration is permitted here, so the refusals below come from the vendor key and not from
  // the missing permission.
  drive.setKavConfiguration({.flagByte5 = 1});
  ASSERT_TRUE(send(drive, 0, kavBlock(0x350), ScsiDirection::Out, Bytes(64, 0x42)).result.good());
  // A key that is set can't be replaced by sending another one.
  EXPECT_TRUE(send(drive, 0, kavBlock(0x350), ScsiDirection::Out, Bytes(64, 0x43)).checkCondition(0x9, 0x80));
  EXPECT_EQ(le32(sendIn(drive, 0, kavBlock(0x360), 32).data, 16), 0u) << "protected";
  // Sense 0x7 with 0x27 is write protection, unlike the 0x9 with 0x80 given for a command that
  // isn't permitted.
  EXPECT_TRUE(send(drive, 0, kavBlock(0x361), ScsiDirection::Out, words({3, 0}, 8)).checkCondition(0x7, 0x27));
  EXPECT_TRUE(sendNone(drive, 0, kavBlock(0x351)).checkCondition(0x7, 0x27));
  // Opcode 0x3B is WRITE BUFFER; the 2048 bytes sent with it are the size of one CD block.
  const Bytes writeBuffer = {0x3B, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  EXPECT_TRUE(send(drive, 0, writeBuffer, ScsiDirection::Out, Bytes(2048, 1)).checkCondition(0x7, 0x27));
  EXPECT_TRUE(sendIn(drive, 0, kavBlock(0x400), 16).checkCondition(0x9, 0x80)) << "no vendor session";
}

}  // namespace
