// What both families' firmware answers when the SDK identifies a drive: the
// Q5 service records, domain count and last error; the KAV deposit and
// configuration words.
#include <gtest/gtest.h>

#include "DriveHarness.h"
#include "sim/Drive.h"

namespace {

using namespace simtest;
using sim::Drive;
using sim::DriveDescription;

// Reads a little-endian 16-bit field, so the bytes 0x35 0x51 give 0x5135. The index isn't checked:
// `at + 1` has to lie inside the reply.
std::uint32_t le16(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }
// Both halves are already unsigned 32-bit values, so the upper one can be shifted by 16 without
// sign trouble and 0xFFFFFFFF comes out whole.
std::uint32_t le32(const Bytes& b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// Lays out the seven parameter bytes little-endian: two for the service, four for the length, one
// flag. Service 3 with length 39 and flag 0 becomes 03 00 27 00 00 00 00. The tests pass flag 0
// for a single record and 1 for the listing.
Bytes queryParams(std::uint16_t service, std::uint32_t length, std::uint8_t flag) {
  return {std::uint8_t(service), std::uint8_t(service >> 8), std::uint8_t(length), std::uint8_t(length >> 8),
          std::uint8_t(length >> 16), std::uint8_t(length >> 24), flag};
}

// The length travels twice, once in the parameters and once as the transfer size, and the firmware
// wants them equal. A test that needs them to differ has to build the block by hand.
Reply query(Drive& drive, std::uint16_t service, std::uint32_t length, std::uint8_t flag) {
  Bytes cdb = q5Block(0x00);
  const Bytes params = queryParams(service, length, flag);
  // The parameters fill bytes 3 to 9. std::copy doesn't grow the vector, so q5Block must already
  // have made it long enough.
  std::copy(params.begin(), params.end(), cdb.begin() + 3);
  return sendIn(drive, 0, cdb, length);
}

// 64 MiB removable and 8 MiB CD: 147456 sectors of flash.
constexpr std::uint32_t kDefaultFlashSectors = 64 * 2048 + 8 * 2048;

// Pins the byte offsets of the root record: service id at 0, record length at 4, sixteen
// characters of serial at 15, two words at 31 and 33, and the sector count at 35, which ends the
// record at 39.
TEST(Q5ServiceQuery, RootRecordCarriesDriveIdAndFlashSectors) {
  Drive drive(DriveDescription::q5());
  const Reply reply = query(drive, 3, 39, 0);
  ASSERT_TRUE(reply.result.good());
  EXPECT_EQ(le16(reply.data, 0), 3u);
  EXPECT_EQ(le16(reply.data, 4), 39u);
  EXPECT_EQ(text(reply.data, 15, 16), "Q5P0000000000001");
  EXPECT_EQ(le16(reply.data, 31), 0x5135u);
  EXPECT_EQ(le16(reply.data, 33), 0x0005u);
  EXPECT_EQ(le32(reply.data, 35), kDefaultFlashSectors);
}

// Three drives show where the fields come from. The first has some fields set but leaves the id
// and `value3` empty, so these follow the identity and the LUN sizes; the second sets both; the
// third uses the defaults.
TEST(Q5ServiceQuery, RecordsTakeTheDescribedFields) {
  DriveDescription description = DriveDescription::q5();
  // A reference into `description`, so later changes through `record` reach the drive that is
  // built after them.
  sim::DeviceRecordFields& record = description.serviceFields.deviceRecord;
  record.flags = 0x05;
  record.value1 = 0x1234;
  record.value2 = 0xBEEF;
  description.serviceFields.crypto = {0x0003, 0x0102, {9, 8, 7, 6}};
  description.serviceFields.cdRecord = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  description.serviceFields.privateAreaRecord = {0xA1, 0xA2, 0xA3, 0xA4};
  {
    Drive drive(description);
    const Reply cd = query(drive, 6, 18, 0);
    EXPECT_EQ(le16(cd.data, 4), 18u) << "an even id: the short header and 12 bytes of fields";
    EXPECT_EQ(Bytes(cd.data.begin() + 6, cd.data.end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    const Reply area = query(drive, 12, 10, 0);
    EXPECT_EQ(le16(area.data, 4), 10u);
    EXPECT_EQ(Bytes(area.data.begin() + 6, area.data.end()), (Bytes{0xA1, 0xA2, 0xA3, 0xA4}));

    const Reply root = query(drive, 3, 39, 0);
    EXPECT_EQ(root.data[10], 0x05);
    EXPECT_EQ(le16(root.data, 11), 0x1234u);
    EXPECT_EQ(le16(root.data, 13), 0xBEEFu);
    EXPECT_EQ(text(root.data, 15, 16), "Q5P0000000000001");
    EXPECT_EQ(le32(root.data, 35), kDefaultFlashSectors);

    const Reply crypto = query(drive, 19, 18, 0);
    ASSERT_TRUE(crypto.result.good());
    EXPECT_EQ(le16(crypto.data, 4), 18u) << "an odd id: the long header and 8 bytes of fields";
    // The two 16-bit fields come out low byte first, 0x0003 as 3, 0 and 0x0102 as 2, 1, and the
    // four spare bytes follow unchanged. They start at 10 because the long header is ten bytes.
    EXPECT_EQ(Bytes(crypto.data.begin() + 10, crypto.data.end()), (Bytes{3, 0, 2, 1, 9, 8, 7, 6}));
  }
  sim::DriveId id{};
  id.fill(0xA5);
  // From here the record has its own id and sector count, which must win over the values derived
  // from the serial and the LUNs.
  record.id = id;
  record.value3 = 77;
  Drive drive(description);
  const Reply root = query(drive, 3, 39, 0);
  // The id covers bytes 15 to 34, that is the sixteen serial characters and both words after them,
  // so setting it replaces all twenty.
  EXPECT_EQ(Bytes(root.data.begin() + 15, root.data.begin() + 35), Bytes(20, 0xA5));
  EXPECT_EQ(le32(root.data, 35), 77u);

  Drive plain(DriveDescription::q5());
  const Reply crypto = query(plain, 19, 18, 0);
  EXPECT_EQ(Bytes(crypto.data.begin() + 10, crypto.data.end()), (Bytes{1, 0, 1, 0, 0, 0, 0, 0}))
      << "algorithm bits 1, capability bits 1, four zeros";
}

// LUN 0 alone has 2^32 sectors and the CD adds 16384. Plain truncation would report 16384; the
// field has to stop at its largest value instead.
TEST(Q5ServiceQuery, FlashSectorsOfLargeDrivesAreCappedAt32Bits) {
  DriveDescription description = DriveDescription::q5();
  description.luns[0] = sim::LunDescription::removable(std::uint64_t{1} << 32);  // 2 TiB
  Drive drive(description);
  EXPECT_EQ(le32(query(drive, 3, 39, 0).data, 35), 0xFFFFFFFFu);
}

TEST(Q5ServiceQuery, LongHeaderListsEveryServiceAfterTheRoot) {
  Drive drive(DriveDescription::q5());
  // Ten bytes are just the long header, whose bytes 6 to 9 give the size of the full listing. The
  // second query needs that total, because the length asked for sets the transfer.
  const Reply head = query(drive, 3, 10, 1);
  ASSERT_TRUE(head.result.good());
  const std::uint32_t total = le32(head.data, 6);
  ASSERT_GT(total, 39u);

  const Reply listing = query(drive, 3, total, 1);
  ASSERT_TRUE(listing.result.good());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> services;
  // Each record carries its own length at offset 4, which is the step to the next one. The walk
  // ends exactly at `total` when the lengths add up.
  for (std::size_t at = 0; at < total; at += le16(listing.data, at + 4)) {
    // A zero length would keep `at` in place and loop forever, so the assertion leaves the test
    // first.
    ASSERT_GT(le16(listing.data, at + 4), 0u);
    services.emplace_back(le16(listing.data, at), le16(listing.data, at + 2));
  }
  // Each pair is the service id and the word at offset 2. Comparing the vectors checks the order
  // too, with the root first.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{
      {3, 1}, {4, 1}, {6, 1}, {8, 2}, {10, 1}, {12, 1}, {14, 1}, {19, 2}, {20, 1}, {50, 0}};
  EXPECT_EQ(services, expected);

  // A longer reply is zero-padded; the short header of an even id is 6 bytes.
  EXPECT_EQ(query(drive, 3, total + 8, 1).data, [&] {
    // resize() fills the eight added bytes with zeros, which is the padding expected of the drive.
    Bytes padded = listing.data;
    padded.resize(total + 8);
    return padded;
  }());
  // Ten bytes are asked for but the record says 6: the length field gives the record's own size
  // and not that of the transfer.
  EXPECT_EQ(le16(query(drive, 14, 10, 0).data, 4), 6u);
}

TEST(Q5ServiceQuery, RefusesUnknownServicesAndMismatchedLengths) {
  Drive drive(DriveDescription::q5());
  const Reply unknown = query(drive, 7, 10, 0);
  EXPECT_TRUE(unknown.checkCondition(0x9, 0x80));
  // The upper half holds the command, 0x0000, and the lower half the status, 1.
  EXPECT_EQ(drive.firmwareState().lastError, 0x00000001u);

  // query() can't produce this case, since it uses one length for both places. Here the parameters
  // say 39 while the transfer is 38 bytes, which is refused as an invalid field in the CDB.
  Bytes cdb = q5Block(0x00);
  const Bytes params = queryParams(3, 39, 0);
  std::copy(params.begin(), params.end(), cdb.begin() + 3);
  EXPECT_TRUE(sendIn(drive, 0, cdb, 38).checkCondition(0x5, 0x24));
}

// The reply is one count byte followed by eight bytes per record, so 9 bytes hold one record and
// 25 hold three.
TEST(Q5DeviceConfiguration, CountsDomainsAndListsAsManyRecordsAsAsked) {
  DriveDescription description = DriveDescription::q5();
  description.luns[0].writeProtected = true;
  Drive drive(description);
  const Reply one = sendIn(drive, 0, q5Block(0x21), 9);
  ASSERT_TRUE(one.result.good());
  // The count is 2 even though just one record fits. In the record, the 1 stands for the write
  // protection set above, and the last four bytes are 0x00020000, or 131072, low byte first.
  EXPECT_EQ(one.data, (Bytes{2, 2, 0, 1, 0, 0x00, 0x00, 0x02, 0x00}));  // 131072 sectors

  const Reply three = sendIn(drive, 0, q5Block(0x21), 25);
  ASSERT_TRUE(three.result.good());
  // The CD's record starts at 1 + 8 = 9, has no protection byte set and gives 0x4000 = 16384
  // sectors, which is 8 MiB.
  EXPECT_EQ(Bytes(three.data.begin() + 9, three.data.begin() + 17), (Bytes{3, 1, 0, 0, 0x00, 0x40, 0x00, 0x00}));
  // A third record was asked for but there are two domains, so its slot stays zero.
  EXPECT_EQ(Bytes(three.data.begin() + 17, three.data.end()), Bytes(8, 0));

  // After the count byte, 12 leaves 11 bytes, which isn't a whole number of records.
  EXPECT_TRUE(sendIn(drive, 0, q5Block(0x21), 12).checkCondition(0x5, 0x24));
}

TEST(Q5ErrorCode, ReportsTheLastFailedCommandWithItsText) {
  Drive drive(DriveDescription::q5());
  Reply reply = sendIn(drive, 0, q5Block(0x102), 512);
  ASSERT_TRUE(reply.result.good());
  EXPECT_EQ(le32(reply.data, 0), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(reply.data.data() + 4), "No error");

  // Sent for the error it leaves; the reply itself doesn't matter here.
  query(drive, 7, 10, 0);
  reply = sendIn(drive, 0, q5Block(0x102), 512);
  EXPECT_EQ(le32(reply.data, 0), 0x00000001u);
  EXPECT_STREQ(reinterpret_cast<const char*>(reply.data.data() + 4), "Command 0x0000 failed with status 0x0001");
  // The text must end inside the 512 bytes, or reading it as a C string would run past the reply.
  EXPECT_EQ(reply.data[511], 0);
}

TEST(KavIdentification, DepositParametersGiveTheRemovableFlashInSectors) {
  Drive drive(DriveDescription::kav());
  const Reply reply = sendIn(drive, 0, kavBlock(0x040), 20);
  ASSERT_TRUE(reply.result.good());
  // 147456 sectors in all less 16384 for the CD leaves 131072.
  EXPECT_EQ(le32(reply.data, 4), kDefaultFlashSectors - 8u * 2048);  // less the CD
  EXPECT_EQ(le32(reply.data, 8), 0u);   // no deposit
  EXPECT_EQ(le32(reply.data, 12), 0u);  // not logged in
  // The unit in which a deposit is sized, in sectors.
  EXPECT_EQ(le32(reply.data, 16), 2048u);
}

// The mode is derived from the LUNs when nobody sets it: 2 with a CD, 3 without.
TEST(KavIdentification, ConfigurationModeFollowsTheCdLun) {
  Drive withCd(DriveDescription::kav());
  const Reply cd = sendIn(withCd, 0, kavBlock(0x360), 32);
  ASSERT_TRUE(cd.result.good());
  EXPECT_EQ(le32(cd.data, 0), 2u);
  EXPECT_EQ(le32(cd.data, 12), 8u * 2048);  // CD size in sectors
  EXPECT_NE(le32(cd.data, 16), 0u);         // no vendor key

  DriveDescription description = DriveDescription::kav();
  // The CD is the last of the two default LUNs, so this leaves the removable one alone.
  description.luns.pop_back();
  Drive removable(description);
  EXPECT_EQ(le32(sendIn(removable, 0, kavBlock(0x360), 32).data, 0), 3u);
}

TEST(KavIdentification, ConfigurationKnobsSetModeFlagBytesAndLogin) {
  Drive drive(DriveDescription::kav());
  drive.setKavConfiguration({.mode = 1, .flagByte5 = 0x01, .flagByte6 = 0x80, .loggedIn = 1});
  const Reply configuration = sendIn(drive, 0, kavBlock(0x360), 32);
  ASSERT_TRUE(configuration.result.good());
  EXPECT_EQ(le32(configuration.data, 0), 1u);
  // Word 1 covers bytes 4 to 7, so byte 5 lands at bits 8 to 15 and byte 6 at bits 16 to 23: 0x01
  // << 8 | 0x80 << 16.
  EXPECT_EQ(le32(configuration.data, 4), 0x00800100u);  // bytes 5 and 6, nothing else of word 1
  EXPECT_EQ(le32(configuration.data, 12), 8u * 2048);
  // The login value shows up in the deposit parameters, not in the configuration words.
  EXPECT_EQ(le32(sendIn(drive, 0, kavBlock(0x040), 20).data, 12), 1u);
}

}  // namespace
