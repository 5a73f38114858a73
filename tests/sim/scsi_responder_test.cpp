// The standard commands' reply bytes, checked against the layouts the SDK
// reads and, for INQUIRY and sense data, against sg3-utils' decoders.
#include <gtest/gtest.h>

#include <random>

#include "DriveHarness.h"
#include "sim/Drive.h"

namespace {

using namespace simtest;
using sim::Drive;
using sim::DriveDescription;

// These are LUN numbers on the default drive, not peripheral types: the CD is LUN 1 but answers
// INQUIRY with type 5.
constexpr std::uint8_t kDisk = 0;
constexpr std::uint8_t kCd = 1;

// Returns what sg_inq prints for a reply. With --raw the --inhex file is read as binary instead of
// hex text, so the bytes go in as they came. The directory lives until the return, after run has
// collected the output.
std::string sgInq(const Bytes& reply) {
  TempDir dir;
  writeFile(dir.path() / "inquiry.bin", reply);
  return run("sg_inq --raw --inhex=" + (dir.path() / "inquiry.bin").string());
}

TEST(Inquiry, ReportsIdentityAndPeripheralTypePerLun) {
  Drive drive(DriveDescription::q5());
  // Byte 4 of the CDB is the allocation length, here equal to the host buffer, so neither cuts the
  // other short.
  const Reply disk = sendIn(drive, kDisk, {0x12, 0, 0, 0, 96, 0}, 96);
  ASSERT_TRUE(disk.result.good());
  EXPECT_EQ(disk.result.transferred, 96u);
  // The low five bits hold the peripheral type; the mask drops the qualifier above them.
  EXPECT_EQ(disk.data[0] & 0x1F, 0);
  // Identity fields have a fixed width and are padded with spaces, not NULs: seven letters and one
  // space make 8, and nine characters and seven spaces make 16.
  EXPECT_EQ(text(disk.data, 8, 8), "Morvent ");
  EXPECT_EQ(text(disk.data, 16, 16), "Q5 Pellor       ");
  EXPECT_EQ(text(disk.data, 32, 4), "2.30");

  const std::string decoded = sgInq(disk.data);
  EXPECT_NE(decoded.find("Peripheral device type: disk"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("RMB=1"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("Vendor identification: Morvent"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("Product identification: Q5 Pellor"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("Product revision level: 2.30"), std::string::npos) << decoded;
  // sg_inq derives this from the additional length in byte 4, which leaves out the first five
  // bytes, so 96 means that byte holds 91.
  EXPECT_NE(decoded.find("length=96"), std::string::npos) << decoded;

  const Reply cd = sendIn(drive, kCd, {0x12, 0, 0, 0, 96, 0}, 96);
  ASSERT_TRUE(cd.result.good());
  EXPECT_EQ(cd.data[0] & 0x1F, 5);
  EXPECT_NE(sgInq(cd.data).find("Peripheral device type: cd/dvd"), std::string::npos);
}

TEST(Inquiry, TransfersNoMoreThanAllocationOrBuffer) {
  Drive drive(DriveDescription::q5());
  // The allocation length is the smaller limit here: 36 of the 96 buffer bytes are filled, the
  // residual is 96 - 36 = 60, and byte 36, the first past the transfer, stays zero.
  const Reply shortAllocation = sendIn(drive, kDisk, {0x12, 0, 0, 0, 36, 0}, 96);
  EXPECT_EQ(shortAllocation.result.transferred, 36u);
  EXPECT_EQ(shortAllocation.result.residual, 60u);
  EXPECT_EQ(shortAllocation.data[36], 0);
  // Now the buffer is the smaller limit, and the reply stops at 10 bytes although the CDB allows
  // 96.
  const Reply shortBuffer = sendIn(drive, kDisk, {0x12, 0, 0, 0, 96, 0}, 10);
  EXPECT_EQ(shortBuffer.result.transferred, 10u);
  // No vital product data pages.
  EXPECT_TRUE(sendIn(drive, kDisk, {0x12, 1, 0x80, 0, 96, 0}, 96).checkCondition(0x5, 0x24));
}

TEST(RequestSense, ReportsUnitAttentionOnceThenNoSense) {
  Drive drive(DriveDescription::q5());
  drive.raiseUnitAttention(kDisk);
  // REQUEST SENSE hands the pending condition over as data with GOOD status, so the sense is
  // looked for in the data buffer and not in the result's own sense bytes.
  const Reply attention = sendIn(drive, kDisk, {0x03, 0, 0, 0, 18, 0}, 18);
  ASSERT_TRUE(attention.result.good());
  EXPECT_EQ(attention.result.transferred, 18u);
  EXPECT_EQ(attention.data[0], 0x70);
  EXPECT_EQ(attention.data[2], 0x06);  // the SDK compares the whole byte
  // The additional length counts what follows byte 7: 18 - 8 = 10.
  EXPECT_EQ(attention.data[7], 10);
  const std::string decoded = decodeSense(attention.data.data(), 18);
  EXPECT_NE(decoded.find("Unit Attention"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("Not ready to ready change"), std::string::npos) << decoded;

  // The first request consumed the unit attention, so the same command now reports sense key 0.
  const Reply ready = sendIn(drive, kDisk, {0x03, 0, 0, 0, 18, 0}, 18);
  EXPECT_EQ(ready.data[2], 0x00);
  EXPECT_NE(decodeSense(ready.data.data(), 18).find("No Sense"), std::string::npos);
  // Descriptor format is not offered.
  EXPECT_TRUE(sendIn(drive, kDisk, {0x03, 1, 0, 0, 18, 0}, 18).checkCondition(0x5, 0x24));
}

TEST(TestUnitReady, FollowsTheLunsReadyState) {
  Drive drive(DriveDescription::q5());
  // The SDK sends TEST UNIT READY with direction "in" and no data.
  EXPECT_TRUE(send(drive, kDisk, {0, 0, 0, 0, 0, 0}, ScsiDirection::In, {}).result.good());

  drive.setNotReady(kDisk);
  // Unlike REQUEST SENSE, a failing command returns its sense with the CHECK CONDITION, as the
  // same 18-byte fixed format. Key 2 with code 0x3A is a missing medium.
  const Reply notReady = sendNone(drive, kDisk, {0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(notReady.checkCondition(0x2, 0x3A));
  EXPECT_EQ(notReady.result.senseLength, 18u);
  EXPECT_EQ(notReady.result.sense[2], 0x02);
  EXPECT_NE(decodeSense(notReady.result.sense.data(), 18).find("Medium not present"), std::string::npos);
  // INQUIRY still answers while the LUN is not ready.
  EXPECT_TRUE(sendIn(drive, kDisk, {0x12, 0, 0, 0, 96, 0}, 96).result.good());

  // The LUN must be ready again first, so that the only thing left to report is the attention
  // raised next, with code 0x29 in place of the default not-ready-to-ready one.
  drive.setReady(kDisk);
  drive.raiseUnitAttention(kDisk, sim::sense::powerOnReset());
  // The failed command also clears the attention, which is why an identical second one succeeds.
  EXPECT_TRUE(sendNone(drive, kDisk, {0, 0, 0, 0, 0, 0}).checkCondition(0x6, 0x29));
  EXPECT_TRUE(sendNone(drive, kDisk, {0, 0, 0, 0, 0, 0}).result.good());
}

TEST(ReadCapacity, GivesLastBlockAndBlockLength) {
  Drive drive(DriveDescription::q5());
  // The reply is two big-endian words, and the first is the address of the last block, not the
  // count: 0x0001FFFF is 131071, so the LUN has 131072 blocks of 512 bytes, or 64 MiB.
  const Reply disk = sendIn(drive, kDisk, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  ASSERT_TRUE(disk.result.good());
  EXPECT_EQ(disk.data, (Bytes{0x00, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00}));  // 131071, 512
  const Reply cd = sendIn(drive, kCd, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  EXPECT_EQ(cd.data, (Bytes{0x00, 0x00, 0x0F, 0xFF, 0x00, 0x00, 0x08, 0x00}));  // 4095, 2048
}

TEST(ModeSense, FlexibleDiskPageCarriesGeometryAndWriteProtection) {
  Drive drive(DriveDescription::q5());
  // Byte 2 asks for page 5, and bytes 7 and 8 are the big-endian allocation length. The full reply
  // is an 8-byte header and a 32-byte page, so 38 cuts off the last two bytes.
  const Bytes cdb{0x5A, 0, 0x05, 0, 0, 0, 0, 0, 38, 0};
  const Reply page = sendIn(drive, kDisk, cdb, 38);
  ASSERT_TRUE(page.result.good());
  EXPECT_EQ(page.result.transferred, 38u);
  // This length leaves out its own two bytes, 40 - 2 = 38. It describes the full reply even when
  // the transfer is shorter; that it equals the allocation length is a coincidence.
  EXPECT_EQ(page.data[1], 38);     // mode data length of the whole 40 bytes
  EXPECT_EQ(page.data[3], 0x00);   // not write protected
  EXPECT_EQ(page.data[7], 0);      // no block descriptors: the page is at byte 8
  EXPECT_EQ(page.data[8], 0x05);
  EXPECT_EQ(page.data[12], 64);    // heads
  EXPECT_EQ(page.data[13], 32);    // sectors per track
  EXPECT_EQ(page.data[16] << 8 | page.data[17], 64);  // 131072 / (64 x 32) cylinders

  // Write protection is bit 7 of header byte 3, and the same CDB must show it as soon as the state
  // changes.
  drive.setWriteProtected(kDisk, true);
  EXPECT_EQ(sendIn(drive, kDisk, cdb, 38).data[3], 0x80);
  // The flexible disk page belongs to the disk LUN only, and the disk LUN in turn refuses page 8;
  // both are an invalid field in the CDB, 0x24.
  EXPECT_TRUE(sendIn(drive, kCd, cdb, 38).checkCondition(0x5, 0x24));
  EXPECT_TRUE(sendIn(drive, kDisk, {0x5A, 0, 0x08, 0, 0, 0, 0, 0, 38, 0}, 38).checkCondition(0x5, 0x24));
}

TEST(ReadWrite, SectorsRoundTripThroughTheStore) {
  Drive drive(DriveDescription::q5());
  Bytes sectors(3 * 512);
  for (std::size_t i = 0; i < sectors.size(); ++i) sectors[i] = std::uint8_t(i * 7 + 1);
  // The CDB counts blocks while the transfer count is in bytes: 3 blocks must report 1536.
  const Reply written = send(drive, kDisk, write10(100, 3), ScsiDirection::Out, sectors);
  ASSERT_TRUE(written.result.good());
  EXPECT_EQ(written.result.transferred, sectors.size());

  const Reply read = sendIn(drive, kDisk, read10(100, 3), sectors.size());
  ASSERT_TRUE(read.result.good());
  EXPECT_EQ(read.data, sectors);
  // Looks at the store without going through SCSI. readLun takes a byte offset, so block 101 is at
  // 101 * 512, and it matches the second 512 bytes of what was written from block 100.
  Bytes raw(512);
  ASSERT_TRUE(drive.readLun(kDisk, 101 * 512, raw));
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), sectors.begin() + 512));

  // The last sector reads; one past it does not.
  EXPECT_TRUE(sendIn(drive, kDisk, read10(131071, 1), 512).result.good());
  // The range check covers the whole request: block 131071 exists, but two blocks from there would
  // need 131072 as well, so nothing is accepted.
  EXPECT_TRUE(sendIn(drive, kDisk, read10(131071, 2), 1024).checkCondition(0x5, 0x21));
  // A CD LUN reads 2048-byte blocks.
  EXPECT_EQ(sendIn(drive, kCd, read10(0, 1), 2048).result.transferred, 2048u);
}

TEST(ReadWrite, RefusesWhatTheLunOrTheRequestForbids) {
  Drive drive(DriveDescription::q5());
  const Bytes sector(512, 0xAB);
  // Each case breaks one rule and names the sense key and code expected for it. In the second, two
  // blocks need 1024 bytes but the host offers 512, and the drive must refuse instead of writing
  // the one block it has.
  struct Case {
    const char* what;
    std::uint8_t lun;
    Bytes cdb;
    ScsiDirection direction;
    std::size_t length;
    std::uint8_t key, asc;
  } cases[] = {
      {"write past the end", kDisk, write10(131072, 1), ScsiDirection::Out, 512, 0x5, 0x21},
      {"host buffer shorter than the blocks", kDisk, write10(0, 2), ScsiDirection::Out, 512, 0x5, 0x24},
      {"read sent as data out", kDisk, read10(0, 1), ScsiDirection::Out, 512, 0x5, 0x24},
      {"write to the CD LUN", kCd, write10(0, 1), ScsiDirection::Out, 2048, 0x5, 0x20},
  };
  for (const Case& c : cases) {
    const Reply reply = send(drive, c.lun, c.cdb, c.direction, Bytes(c.length, 0xAB));
    EXPECT_TRUE(reply.checkCondition(c.key, c.asc)) << c.what;
    EXPECT_EQ(reply.result.transferred, 0u) << c.what;
  }
  // Protection is set after the loop so that it cannot be the cause of the refusals above. It has
  // a sense key of its own, 7, where the others give 5.
  drive.setWriteProtected(kDisk, true);
  EXPECT_TRUE(send(drive, kDisk, write10(0, 1), ScsiDirection::Out, sector).checkCondition(0x7, 0x27));
  // Starts as 0xFF so that the zeros expected below can only come from the store, not from a
  // buffer left untouched.
  Bytes raw(512, 0xFF);
  ASSERT_TRUE(drive.readLun(kDisk, 0, raw));
  EXPECT_EQ(raw, Bytes(512, 0));  // nothing written by any refused command
}

TEST(ReportId, CarriesTheFieldsTheSdkReads) {
  Drive kav(DriveDescription::kav());
  // This CDB has 12 bytes; byte 1 selects the report and byte 9 holds the allocation length, 255,
  // matching the buffer.
  const Bytes cdb{0xA3, 0x05, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0};
  const Reply reply = sendIn(kav, kDisk, cdb, 255);
  ASSERT_TRUE(reply.result.good());
  // The length is passed to std::string so that the closing NUL is part of the comparison; a plain
  // literal would end before it.
  EXPECT_EQ(text(reply.data, 4, 7), std::string("Kavora\0", 7));
  EXPECT_EQ(text(reply.data, 14, 7), std::string("KAVKey\0", 7));
  EXPECT_EQ(text(reply.data, 24, 16), "KAV0000000000001");
  // The serial fills bytes 24 to 39, so this is its terminator, and the firmware text starts right
  // after it at 41.
  EXPECT_EQ(reply.data[40], 0);
  EXPECT_EQ(text(reply.data, 41, 5), std::string("4.30\0", 5));
  // Bytes 2 and 3 are a big-endian count of what follows the 4-byte header, hence the transferred
  // size less 4.
  EXPECT_EQ(reply.data[2] << 8 | reply.data[3], int(reply.result.transferred) - 4);

  Drive q5(DriveDescription::q5());
  const Reply q5Reply = sendIn(q5, kDisk, cdb, 255);
  ASSERT_TRUE(q5Reply.result.good());
  EXPECT_EQ(text(q5Reply.data, 4, 4), "Q5 3");
  EXPECT_EQ(q5Reply.data[41], 0);  // no firmware text

  // A drive without this command calls the operation code unknown, 0x20; one that has it but not
  // the requested report in byte 1 objects to the field, 0x24.
  Drive other(DriveDescription::other());
  EXPECT_TRUE(sendIn(other, kDisk, cdb, 255).checkCondition(0x5, 0x20));
  EXPECT_TRUE(sendIn(kav, kDisk, {0xA3, 0x0C, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0}, 255).checkCondition(0x5, 0x24));
}

// A raw mode-1 CD sector for block `lba` whose user bytes are all `fill`.
Bytes rawSector(std::uint32_t lba, std::uint8_t fill) {
  Bytes sector(2352, 0);
  // The 12-byte sync pattern is a zero, ten 0xFF bytes and a zero.
  std::fill(sector.begin() + 1, sector.begin() + 11, 0xFF);
  // Sector headers count from 150 frames before block 0, in minutes, seconds and frames of 1/75
  // second. Block 300 becomes 450, which is 0 minutes, 6 seconds, 0 frames.
  const std::uint32_t address = lba + 150;
  // Packs two decimal digits into one byte, so 56 becomes 0x56; it holds for values up to 99.
  auto bcd = [](std::uint32_t v) { return std::uint8_t((v / 10) << 4 | (v % 10)); };
  sector[12] = bcd(address / (60 * 75));
  sector[13] = bcd(address / 75 % 60);
  sector[14] = bcd(address % 75);
  sector[15] = 1;
  // The 288 bytes after the user data, where a real sector has its error detection and correction
  // codes, stay zero, and the drive accepts them so.
  std::fill(sector.begin() + 16, sector.begin() + 16 + 2048, fill);
  return sector;
}

TEST(KavCdWrites, WriteBufferAndTrackWritesFillTheCdLun) {
  Drive drive(DriveDescription::kav());
  Bytes blocks(2 * 2048);
  // The first block is all 1 and the second all 2, so swapped or repeated blocks would show.
  for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = std::uint8_t(i / 2048 + 1);
  // Sent on the removable LUN's handle, as the SDK does: it lands in the CD LUN.
  const Reply buffer = send(drive, kDisk, {0x3B, 0, 0, 0, 0, 10, 0, 0, 2, 0}, ScsiDirection::Out, blocks);
  ASSERT_TRUE(buffer.result.good());
  const Reply image = sendIn(drive, kCd, read10(10, 2), blocks.size());
  EXPECT_EQ(image.data, blocks);

  // The CDB is all zero past the operation code: the target block is taken from the address in the
  // sector's own header. All 2352 bytes count as transferred, but the CD LUN keeps only the 2048
  // user bytes.
  const Reply track = send(drive, kDisk, {0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ScsiDirection::Out, rawSector(300, 0x5A));
  ASSERT_TRUE(track.result.good());
  EXPECT_EQ(track.result.transferred, 2352u);
  EXPECT_EQ(sendIn(drive, kCd, read10(300, 1), 2048).data, Bytes(2048, 0x5A));

  Bytes badSync = rawSector(301, 1);
  // Byte 5 lies within the run of 0xFF, so the sync pattern no longer matches.
  badSync[5] = 0;
  Bytes pastEnd = rawSector(4096, 1);
  EXPECT_TRUE(send(drive, kDisk, {0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ScsiDirection::Out, badSync).checkCondition(0x5, 0x26));
  // The bad address is in the data here, so the code is 0x26, invalid parameter; the next command
  // has it in the CDB, 4095 with two blocks, and gets 0x21.
  EXPECT_TRUE(send(drive, kDisk, {0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ScsiDirection::Out, pastEnd).checkCondition(0x5, 0x26));
  EXPECT_TRUE(send(drive, kDisk, {0x3B, 0, 0, 0, 0x0F, 0xFF, 0, 0, 2, 0}, ScsiDirection::Out, blocks).checkCondition(0x5, 0x21));

  Drive q5(DriveDescription::q5());
  EXPECT_TRUE(send(q5, kDisk, {0x3B, 0, 0, 0, 0, 0, 0, 0, 1, 0}, ScsiDirection::Out, Bytes(2048)).checkCondition(0x5, 0x20));
}

TEST(MalformedBlocks, AnswerIllegalRequestWithoutCrashing) {
  Drive drive(DriveDescription::q5());
  // A known operation code with the wrong CDB length is an invalid field, 0x24, not an unknown
  // command, 0x20. The 17 zero bytes would start as TEST UNIT READY, but exceed the 16 a block may
  // have.
  struct Case {
    const char* what;
    std::uint8_t lun;
    Bytes cdb;
    std::uint8_t asc;
  } cases[] = {
      {"unknown operation code", kDisk, {0x1B, 0, 0, 0, 0, 0}, 0x20},
      {"READ(10) cut to 6 bytes", kDisk, {0x28, 0, 0, 0, 0, 0}, 0x24},
      {"REPORT ID cut to 10 bytes", kDisk, {0xA3, 5, 0, 0, 0, 0, 0, 0, 0, 255}, 0x24},
      {"empty block", kDisk, {}, 0x24},
      {"block of 17 bytes", kDisk, Bytes(17, 0), 0x24},
      {"LUN that does not exist", 7, {0, 0, 0, 0, 0, 0}, 0x25},
  };
  for (const Case& c : cases) {
    const Reply reply = sendIn(drive, c.lun, c.cdb, 64);
    EXPECT_TRUE(reply.checkCondition(0x5, c.asc)) << c.what;
  }
  const Reply unknown = sendIn(drive, kDisk, {0x1B, 0, 0, 0, 0, 0}, 0);
  const std::string decoded = decodeSense(unknown.result.sense.data(), unknown.result.senseLength);
  EXPECT_NE(decoded.find("Illegal Request"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("Invalid command operation code"), std::string::npos) << decoded;

  platform::ScsiRequest badDirection;
  const Bytes tur{0, 0, 0, 0, 0, 0};
  badDirection.cdb = tur;
  // A direction outside the enum never becomes a SCSI status; the request is refused as a
  // transport error.
  badDirection.direction = static_cast<ScsiDirection>(7);
  EXPECT_EQ(drive.execute(badDirection).transportError, platform::ScsiTransportError::BadRequest);
}

// Blocks built from the known operation codes and vendor codes with random
// bytes, lengths, directions and buffers: every answer is a SCSI status (or a
// refused request), whatever the drive.
TEST(MalformedBlocks, RandomBlocksGetAnAnswer) {
  const std::uint8_t opcodes[] = {0x00, 0x03, 0x12, 0x25, 0x28, 0x2A, 0x3B, 0x5A, 0xA3, 0xAA, 0xFF, 0x1B, 0x88};
  const std::uint16_t codes[] = {0x42, 0x100, 0x101, 0x103, 0x048, 0x555};
  // The fixed seed makes each run send the same sequence, so the index printed on failure
  // identifies the block.
  std::mt19937 random(20240601);
  for (DriveDescription description : {DriveDescription::q5(), DriveDescription::kav(), DriveDescription::other()}) {
    // One drive takes all 4000 blocks, so each meets whatever state the earlier ones left.
    Drive drive(description);
    for (int i = 0; i < 4000; ++i) {
      // Lengths run from 0 to 17, which includes the empty block and one byte too many.
      Bytes cdb(random() % 18);
      for (auto& b : cdb) b = std::uint8_t(random());
      if (!cdb.empty()) cdb[0] = opcodes[random() % std::size(opcodes)];
      // Random bytes would seldom hit a vendor code, so a known one is put in little-endian: 0x103
      // becomes 0x03, 0x01. That needs bytes 1 and 2 to exist.
      if (cdb.size() >= 3 && cdb[0] == 0xFF) {
        const std::uint16_t code = codes[random() % std::size(codes)];
        cdb[1] = std::uint8_t(code);
        cdb[2] = std::uint8_t(code >> 8);
      }
      const auto direction = static_cast<ScsiDirection>(random() % 3);
      // LUN 2 is included on purpose of coverage: the default drive has only 0 and 1.
      const std::uint8_t lun = std::uint8_t(random() % 3);
      const Reply reply = send(drive, lun, cdb, direction, Bytes(random() % 9000, 0x5C));
      ASSERT_EQ(reply.result.transportError, platform::ScsiTransportError::None) << i;
      ASSERT_LE(reply.result.transferred, reply.data.size());
      if (reply.result.status != platform::kScsiStatusGood) {
        ASSERT_EQ(reply.result.status, platform::kScsiStatusCheckCondition);
        ASSERT_EQ(reply.result.senseLength, 18u);
      }
      // A detached drive would not answer the remaining blocks, so it is attached again before the
      // next one.
      if (!drive.attached()) drive.attach();  // after a detach-attach command
    }
  }
}

}  // namespace
