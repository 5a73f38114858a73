// The Q5 drive's private areas through their vendor commands: sizes, what
// the LUN shows logged out and in, logins and their limit, the password and
// turning a whole-domain area public, the trusted hosts that open an area
// without its password, and the settings that change them.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "DriveHarness.h"
#include "sim/Drive.h"

namespace {

using namespace simtest;
using sim::Drive;
using sim::DriveDescription;

constexpr std::uint32_t kTotal = 64 * 1024 * 2;  // the default 64 MiB removable domain
// 32768 sectors, a multiple of the 64-sector unit in which areas are sized.
constexpr std::uint32_t kArea = 16 * 1024 * 2;   // 16 MiB

// Sixteen equal bytes: the same seed gives a matching digest, another seed a wrong one.
Bytes digestOf(std::uint8_t seed) { return Bytes(16, seed); }

// Here le32 writes the bytes; wordAt does the reading.
Bytes le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

// The top byte is widened before its shift, so a word such as ~0u never passes through the sign
// bit of an int.
std::uint32_t wordAt(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

struct Vendor {
  sim::VendorStatus status;
  Bytes data;
};

// Sends a command straight to the firmware over the HID transport, without a CDB. With no data the
// direction is forced to None, whatever the caller passed. For reads, the size of `data` is the
// length asked for.
Vendor vendor(Drive& drive, std::uint16_t code, std::initializer_list<std::uint8_t> params, Bytes data = {},
              sim::DataDirection direction = sim::DataDirection::Out) {
  sim::VendorCommand command;
  command.code = code;
  std::copy(params.begin(), params.end(), command.params.begin());
  command.direction = data.empty() ? sim::DataDirection::None : direction;
  // The command works on this local buffer, which is why the returned `data` holds the drive's
  // answer after a read.
  command.data = data;
  const sim::VendorStatus status = drive.executeVendor(sim::Transport::Hid, {}, command).status;
  return {status, data};
}

// Sends the private size and the 16-byte digest, 20 bytes in all. Size 0 removes the area.
sim::VendorStatus configure(Drive& drive, std::uint32_t sectors, const Bytes& digest) {
  Bytes data = le32(sectors);
  data.insert(data.end(), digest.begin(), digest.end());
  return vendor(drive, 0xA2, {0}, data).status;
}

// Four words: the domain's sectors, the private area's sectors, the login state and the count of
// failed logins.
Bytes parameters(Drive& drive) { return vendor(drive, 0xA0, {0}, Bytes(16), sim::DataDirection::In).data; }

// READ CAPACITY's block count, after the unit attention a change leaves.
std::uint64_t shownBlocks(Drive& drive) {
  Reply reply = sendIn(drive, 0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  // The first command after a change reports the unit attention and clears it, so one more try
  // gets the real answer.
  if (reply.checkCondition(0x6, 0x28)) reply = sendIn(drive, 0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  if (!reply.result.good()) return 0;
  // The drive gives the last block's address, so one is added. Zero is left to mean that no
  // capacity was reported.
  return (std::uint64_t{reply.data[0]} << 24 | reply.data[1] << 16 | reply.data[2] << 8 | reply.data[3]) + 1;
}

// `at` counts from the start of the whole domain, not of the part the LUN shows. That lets the
// tests look at the private part from either state.
Bytes sector(Drive& drive, std::uint64_t at) {
  Bytes bytes(512);
  drive.readLun(0, at * 512, bytes);
  return bytes;
}

TEST(Q5PrivateArea, LoggedOutTheLunShowsThePublicPartAndLoggedInThePrivateOne) {
  Drive drive(DriveDescription::q5());
  const Bytes marker(512, 0x5A), privateMarker(512, 0xA5);
  ASSERT_TRUE(drive.writeLun(0, 0, marker));
  // Marks the sector that will become the first of the private part, at 131072 - 32768 = 98304.
  ASSERT_TRUE(drive.writeLun(0, std::uint64_t{kTotal - kArea} * 512, privateMarker));

  EXPECT_EQ(configure(drive, kArea + 1, digestOf(1)), 1) << "not whole units";
  // This is a whole number of 64-sector units, so only the domain's size can be the reason for the
  // refusal.
  EXPECT_EQ(configure(drive, kTotal + 64, digestOf(1)), 1) << "above the domain";
  ASSERT_EQ(configure(drive, kArea, digestOf(1)), 0);
  Bytes words = parameters(drive);
  EXPECT_EQ(wordAt(words, 0), kTotal);
  EXPECT_EQ(wordAt(words, 4), kArea);
  EXPECT_EQ(wordAt(words, 8), 0u);
  EXPECT_EQ(shownBlocks(drive), kTotal - kArea);
  EXPECT_EQ(sector(drive, 0), marker) << "the public part keeps its bytes";
  const Bytes pattern = sim::domainFillPattern();
  // The fill pattern has replaced the marker written there before the area existed.
  EXPECT_EQ(sector(drive, kTotal - kArea), Bytes(pattern.begin(), pattern.begin() + 512)) << "a new private part";

  EXPECT_EQ(vendor(drive, 0xA4, {0}, digestOf(2)).status, 2);
  EXPECT_EQ(wordAt(parameters(drive), 12), 1u) << "the failed login counts";
  ASSERT_EQ(vendor(drive, 0xA4, {0}, digestOf(1)).status, 0);
  words = parameters(drive);
  EXPECT_EQ(wordAt(words, 8), 1u);
  EXPECT_EQ(wordAt(words, 12), 0u) << "a success resets the count";
  EXPECT_EQ(shownBlocks(drive), kArea);
  Bytes first = sendIn(drive, 0, read10(0, 1), 512).data;
  EXPECT_EQ(first, Bytes(pattern.begin(), pattern.begin() + 512)) << "block 0 is the private part's first";
  ASSERT_TRUE(send(drive, 0, write10(0, 1), ScsiDirection::Out, privateMarker).result.good());
  // Block 0 of the LUN was written during the login and landed in sector 98304 of the domain.
  EXPECT_EQ(sector(drive, kTotal - kArea), privateMarker);
  EXPECT_EQ(configure(drive, 0, Bytes(16, 0)), 1) << "logged in";

  ASSERT_EQ(vendor(drive, 0xA5, {0}).status, 0);
  EXPECT_EQ(shownBlocks(drive), kTotal - kArea);
  // After logout the same block number reads the public part, untouched by the private write.
  EXPECT_EQ(sendIn(drive, 0, read10(0, 1), 512).data, marker);
  // A sector write follows the view, as the formatting of processes without pass-through needs.
  ASSERT_EQ(vendor(drive, 0x6A, {0, 0, 0, 0, 0}, privateMarker).status, 0);
  EXPECT_EQ(sector(drive, 0), privateMarker);
  // Parameter bytes 1 to 4 are the sector, low byte first: 0x00018000 is 98304, the first one past
  // the public part.
  EXPECT_EQ(vendor(drive, 0x6A, {0, 0x00, 0x80, 0x01, 0}, marker).status, 4) << "beyond the public part";

  ASSERT_EQ(configure(drive, 0, Bytes(16, 0)), 0) << "removing asks no password";
  EXPECT_EQ(wordAt(parameters(drive), 4), 0u);
  EXPECT_EQ(shownBlocks(drive), kTotal);
  EXPECT_EQ(vendor(drive, 0xA5, {0}).status, 1) << "no private area";
}

// Three wrong digests use up the limit, no matter whether they come with a login or a password
// change. After that, status 4 comes before any look at the digest.
TEST(Q5PrivateArea, FailedLoginsReachTheLimitEvenForTheRightPassword) {
  DriveDescription description = DriveDescription::q5();
  description.serviceFields.privateArea.attemptLimit = 3;
  Drive drive(description);
  EXPECT_EQ(vendor(drive, 0xA4, {0}, digestOf(1)).status, 1) << "no private area";
  ASSERT_EQ(configure(drive, kArea, digestOf(1)), 0);
  // The old digest, wrong on purpose, followed by the new one.
  const Bytes pair = [] {
    Bytes b = digestOf(9);
    const Bytes next = digestOf(3);
    b.insert(b.end(), next.begin(), next.end());
    return b;
  }();
  EXPECT_EQ(vendor(drive, 0xA6, {0}, pair).status, 2) << "a wrong old password counts";
  EXPECT_EQ(vendor(drive, 0xA4, {0}, digestOf(2)).status, 2);
  // The digest is right here, so this neither counts as a failure nor resets the count; the next
  // wrong login is the third.
  EXPECT_EQ(vendor(drive, 0xA7, {0}, digestOf(1)).status, 8) << "the area is not the whole domain";
  EXPECT_EQ(vendor(drive, 0xA4, {0}, digestOf(2)).status, 2);
  for (const std::uint16_t code : {0xA4, 0xA7})
    EXPECT_EQ(vendor(drive, code, {0}, digestOf(1)).status, 4) << code;
  EXPECT_EQ(vendor(drive, 0xA6, {0}, pair).status, 4);
  // The tries refused at the limit don't raise the count further.
  EXPECT_EQ(wordAt(parameters(drive), 12), 3u);
}

TEST(Q5PrivateArea, PasswordChangesAndSizesRoundToTheUnit) {
  Drive drive(DriveDescription::q5());
  ASSERT_EQ(configure(drive, kArea, digestOf(1)), 0);
  Bytes pair = digestOf(1);
  const Bytes next = digestOf(7);
  pair.insert(pair.end(), next.begin(), next.end());
  ASSERT_EQ(vendor(drive, 0xA6, {0}, pair).status, 0);
  EXPECT_EQ(vendor(drive, 0xA4, {0}, digestOf(1)).status, 2);
  EXPECT_EQ(vendor(drive, 0xA4, {0}, digestOf(7)).status, 0);

  // 0xA3 rounds a size to whole units. Flag 1 rounds up, 0 rounds down and 2 is refused, which the
  // helper returns as ~0u.
  const auto valid = [&](std::uint32_t sectors, std::uint8_t flag) {
    const Bytes s = le32(sectors);
    const Vendor reply = vendor(drive, 0xA3, {0, s[0], s[1], s[2], s[3], flag}, Bytes(4), sim::DataDirection::In);
    return reply.status ? ~0u : wordAt(reply.data, 0);
  };
  // 100 lies between 64 and 128, the nearest whole units.
  EXPECT_EQ(valid(100, 1), 128u);
  EXPECT_EQ(valid(100, 0), 64u);
  // Rounding up stops at the size of the domain.
  EXPECT_EQ(valid(kTotal + 1000, 1), kTotal);
  EXPECT_EQ(valid(100, 2), ~0u);
  EXPECT_EQ(wordAt(vendor(drive, 0xA1, {0}, Bytes(4), sim::DataDirection::In).data, 0), kTotal);
  EXPECT_EQ(vendor(drive, 0xA0, {1}, Bytes(16), sim::DataDirection::In).status, 2) << "the CD";
}

TEST(Q5PrivateArea, AWholeDomainAreaKeepsItsBytesAndTurnsPublicAgain) {
  for (const bool erase : {false, true}) {
    SCOPED_TRACE(erase ? "the setting erases" : "kept");
    DriveDescription description = DriveDescription::q5();
    description.serviceFields.privateArea.eraseConvertedDomain = erase;
    // Zeros can't be mistaken for the 0x3C marker, so the reads below show whether the domain was
    // erased.
    description.serviceFields.domains.fill = sim::DomainFill::Zeros;
    Drive drive(description);
    const Bytes marker(512, 0x3C);
    ASSERT_TRUE(drive.writeLun(0, 0, marker));
    ASSERT_EQ(configure(drive, kTotal, digestOf(4)), 0);
    // Six zero bytes are TEST UNIT READY, and sense 0x2 with 0x3A means that no medium is present.
    EXPECT_TRUE(sendNone(drive, 0, {0, 0, 0, 0, 0, 0}).checkCondition(0x2, 0x3A)) << "no public part";
    EXPECT_EQ(drive.lunStatus(0).blocks, 0u);
    ASSERT_EQ(vendor(drive, 0xA4, {0}, digestOf(4)).status, 0);
    EXPECT_EQ(shownBlocks(drive), kTotal);
    EXPECT_EQ(sendIn(drive, 0, read10(0, 1), 512).data, erase ? Bytes(512, 0) : marker);
    // Turning the area public asks for the digest again even though it is logged in.
    ASSERT_EQ(vendor(drive, 0xA7, {0}, digestOf(4)).status, 0);
    EXPECT_EQ(wordAt(parameters(drive), 4), 0u);
    EXPECT_EQ(shownBlocks(drive), kTotal);
    EXPECT_EQ(sendIn(drive, 0, read10(0, 1), 512).data, erase ? Bytes(512, 0) : marker) << "the bytes stay";
  }
}

TEST(Q5PrivateArea, TheSettingRefusesDigestsOutsideTheAreasSession) {
  DriveDescription description = DriveDescription::q5();
  description.serviceFields.privateArea.digestsOnlyInSession = true;
  Drive drive(description);
  // The setting doesn't apply to the first configuration, because there is no area whose session
  // could be needed.
  ASSERT_EQ(configure(drive, kArea, digestOf(1)), 0) << "no private area yet";
  // The digest is right, so the refusal comes from the setting alone.
  EXPECT_EQ(vendor(drive, 0xA4, {0}, digestOf(1)).status, 2);
  EXPECT_EQ(wordAt(parameters(drive), 12), 0u) << "not counted";
  EXPECT_EQ(configure(drive, 2 * kArea, digestOf(1)), 1);
}

TEST(Q5PrivateArea, AreasSurviveASaveAndADetachLogsOut) {
  TempDir dir;
  {
    Drive drive(DriveDescription::q5());
    ASSERT_EQ(configure(drive, kArea, digestOf(6)), 0);
    // Leaves a count of 1, which has to be in the saved state.
    ASSERT_EQ(vendor(drive, 0xA4, {0}, digestOf(5)).status, 2);
    drive.save(dir.path());
  }
  const auto loaded = Drive::load(dir.path());
  Bytes words = parameters(*loaded);
  EXPECT_EQ(wordAt(words, 4), kArea);
  EXPECT_EQ(wordAt(words, 12), 1u);
  EXPECT_EQ(loaded->lunStatus(0).blocks, kTotal - kArea);
  ASSERT_EQ(vendor(*loaded, 0xA4, {0}, digestOf(6)).status, 0);
  // The login ends with the attachment, so the LUN shows the public part again afterwards.
  loaded->detach({});
  loaded->attach();
  EXPECT_EQ(wordAt(parameters(*loaded), 8), 0u);
  EXPECT_EQ(loaded->lunStatus(0).blocks, kTotal - kArea);
}

Bytes pcIdOf(std::uint8_t seed) { return Bytes(16, seed); }

// 0xC0 for `pc` with the digest; the host id 0xC1 then answers.
std::optional<Bytes> trust(Drive& drive, const Bytes& pc, const Bytes& digest) {
  // The PC's id comes first and the digest second, 16 bytes each.
  Bytes data = pc;
  data.insert(data.end(), digest.begin(), digest.end());
  if (vendor(drive, 0xC0, {0}, data).status != 0) return std::nullopt;
  // The drive makes the 64-byte host id during 0xC0 and hands it out here.
  const Vendor made = vendor(drive, 0xC1, {0}, Bytes(64), sim::DataDirection::In);
  if (made.status != 0) return std::nullopt;
  return made.data;
}

// Opens the area with the PC's id and its host id, 80 bytes, in place of a password digest.
sim::VendorStatus openAs(Drive& drive, const Bytes& pc, const Bytes& host) {
  Bytes data = pc;
  data.insert(data.end(), host.begin(), host.end());
  return vendor(drive, 0xC2, {0}, data).status;
}

// Returns a copy of the table, so it has to be fetched again after each change.
std::vector<sim::TrustedHost> hosts(const Drive& drive) { return drive.firmwareState().domains[0].area.trustedHosts; }

TEST(Q5TrustedHosts, AHostIdOpensTheAreaAndTheTableKeepsTheNewestHosts) {
  DriveDescription description = DriveDescription::q5();
  description.serviceFields.privateArea.trustedHostLimit = 2;
  Drive drive(description);
  EXPECT_EQ(vendor(drive, 0xC1, {0}, Bytes(64), sim::DataDirection::In).status, 1) << "no area";
  ASSERT_EQ(configure(drive, kArea, digestOf(6)), 0);
  EXPECT_FALSE(trust(drive, pcIdOf(1), digestOf(5))) << "a wrong digest";
  // Fixed random bytes make the host id predictable.
  drive.setRandomStream(Bytes(64, 0xAB));
  const auto host = trust(drive, pcIdOf(1), digestOf(6));
  ASSERT_TRUE(host);
  EXPECT_EQ(*host, Bytes(64, 0xAB)) << "from the drive's random source";
  EXPECT_EQ(wordAt(parameters(drive), 12), 0u) << "a success resets the count";

  EXPECT_EQ(openAs(drive, pcIdOf(2), *host), 1) << "another PC";
  ASSERT_EQ(openAs(drive, pcIdOf(1), *host), 0);
  EXPECT_EQ(wordAt(parameters(drive), 8), 1u);
  EXPECT_EQ(drive.lunStatus(0).blocks, kArea);
  const auto pcOf = [](std::uint8_t seed) {
    sim::PcId id{};
    id.fill(seed);
    return id;
  };
  EXPECT_EQ(drive.firmwareState().domains[0].area.lastPcId, pcOf(1));
  // Logs out so that the later attempts start from a closed area.
  ASSERT_EQ(vendor(drive, 0xA5, {0}).status, 0);

  // Ends the fixed bytes: the renewed id must differ from the 0xAB one, or replacing it couldn't
  // be seen.
  drive.setRandomStream({});
  const auto renewed = trust(drive, pcIdOf(1), digestOf(6));
  ASSERT_TRUE(renewed);
  EXPECT_EQ(openAs(drive, pcIdOf(1), *host), 1) << "the new id replaced the old one";
  ASSERT_TRUE(trust(drive, pcIdOf(2), digestOf(6)));
  ASSERT_TRUE(trust(drive, pcIdOf(3), digestOf(6)));
  ASSERT_EQ(hosts(drive).size(), 2u);
  // PC 1 was renewed before PCs 2 and 3 were added, so with a limit of 2 it is the one dropped.
  EXPECT_EQ(hosts(drive)[0].pcId, pcOf(2)) << "beyond the limit the oldest goes";
  EXPECT_EQ(openAs(drive, pcIdOf(1), *renewed), 1);
}

TEST(Q5TrustedHosts, ANewAreaForgetsItsHostsAndAPasswordChangeByTheSetting) {
  for (const bool forget : {false, true}) {
    SCOPED_TRACE(forget);
    DriveDescription description = DriveDescription::q5();
    description.serviceFields.privateArea.passwordChangeForgetsTrustedHosts = forget;
    Drive drive(description);
    ASSERT_EQ(configure(drive, kArea, digestOf(6)), 0);
    ASSERT_TRUE(trust(drive, pcIdOf(1), digestOf(6)));
    Bytes change = digestOf(6);
    change.insert(change.end(), 16, 7);
    ASSERT_EQ(vendor(drive, 0xA6, {0}, change).status, 0);
    EXPECT_EQ(hosts(drive).empty(), forget);
    // Fills the table again with the new password, so there is something to forget in both rounds.
    ASSERT_TRUE(trust(drive, pcIdOf(1), digestOf(7)));
    ASSERT_EQ(configure(drive, 2 * kArea, digestOf(7)), 0);
    EXPECT_TRUE(hosts(drive).empty());
  }
}

TEST(Q5TrustedHosts, TheTableAndTheLastPcIdSurviveASave) {
  TempDir dir;
  Bytes host;
  {
    Drive drive(DriveDescription::q5());
    ASSERT_EQ(configure(drive, kArea, digestOf(6)), 0);
    // A refusal becomes an empty vector, which the size check then reports.
    host = trust(drive, pcIdOf(4), digestOf(6)).value_or(Bytes());
    ASSERT_EQ(host.size(), 64u);
    drive.save(dir.path());
  }
  const auto loaded = Drive::load(dir.path());
  ASSERT_EQ(hosts(*loaded).size(), 1u);
  EXPECT_TRUE(loaded->firmwareState().domains[0].area.lastPcId);
  EXPECT_EQ(vendor(*loaded, 0xC1, {0}, Bytes(64), sim::DataDirection::In).status, 1) << "the made id is not saved";
  // The table entry is enough to open the area, even though 0xC1 can't hand the id out again after
  // a load.
  EXPECT_EQ(openAs(*loaded, pcIdOf(4), host), 0);
}

}  // namespace
