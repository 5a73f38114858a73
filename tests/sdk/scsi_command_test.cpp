/*
 * Checks SCSI commands on both sides of a transfer. The first half builds each command and
 * compares its block, data size, direction, LUN and reported assertions with a table, then has
 * sg3-utils name the standard blocks as an outside check. The second half runs commands through a
 * scripted executor whose reply, transfer limit and sense data stand in for a device, and looks at
 * what the getters make of full, short and failed transfers.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "commands/PrivateCommand.h"
#include "commands/SCSICommands.h"
#include "commands/VendorSCSICommands.h"

namespace {

using namespace vorn;
using Bytes = std::vector<BYTE>;

Bytes blockOf(const CSCSICommand& command) {
  return Bytes(command.getCdb(), command.getCdb() + command.getCdbSize());
}

std::string hex(const Bytes& bytes) {
  std::string text;
  // Two hex digits, a blank and the terminator fill the four bytes exactly.
  char digits[4];
  for (BYTE b : bytes) {
    std::snprintf(digits, sizeof(digits), "%02x ", b);
    text += digits;
  }
  return text;
}

// What sg3-utils makes of a command block.
std::string decodeWithSg(const Bytes& cdb) {
  // Error output is merged in, so a failing comparison shows what went wrong. popen starts a
  // shell, which means a missing program still gives a pipe, with the shell's complaint as its
  // text.
  const std::string command = "sg_decode_sense --cdb " + hex(cdb) + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "(no sg_decode_sense)";
  std::string output;
  // Longer lines arrive in pieces and are joined again by the loop.
  char line[256];
  while (std::fgets(line, sizeof(line), pipe.get())) output += line;
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

// Nine meaningful bytes followed by two 0xEE markers. The longest parameter area in the table
// takes nine, so an 0xEE in a block would mean that too much was copied.
const BYTE PARAMS[11] = {0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x04, 0xEE, 0xEE};
BYTE sectors[8 * 512];

// Direction is 0 for out, 1 for in and 2 for none. The list of asserts is empty when building the
// command must raise no report.
struct BlockCase {
  const char* name;
  // A factory rather than a finished object, because the assertions fire while the command is
  // built and have to fall within the life of the AssertLog.
  std::function<std::unique_ptr<CSCSICommand>()> make;
  Bytes block;
  DWORD dataSize;
  BYTE direction;
  BYTE lun;
  std::vector<std::wstring> asserts;
};

const std::vector<BlockCase>& blockCases() {
  static const std::vector<BlockCase> cases = {
      {"Q5 CD write", [] {
         // Vendor blocks start with 0xFF and then carry the command number low byte first, so
         // 0x0042 becomes 42 00 and 0x103 becomes 03 01.
         auto c = std::make_unique<CQ5SCSICommand>(4 * 2048, 0x42, DIRECTION_OUT, NO_LUN, 0);
         // Nine is the most this block takes: 12 bytes less the opcode and the two command bytes.
         c->setParams(PARAMS, 9);
         return c;
       },
       {0xFF, 0x42, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x04}, 8192, 0, 0xFF, {}},
      {"Q5 ten parameters", [] {
         auto c = std::make_unique<CQ5SCSICommand>(0, 0x103, DIRECTION_IN, NO_LUN, 0);
         // One more than fits. The first nine are still copied and the excess is reported, not
         // written.
         c->setParams(PARAMS, 10);
         return c;
       },
       {0xFF, 0x03, 0x01, 0x01, 0, 0, 0, 0x10, 0, 0, 0, 0x04}, 0, 1, 0xFF,
       {L"pParams && nSize>0 && nSize<=Q5_SCSI_CDB_LENGTH - 1 - 2"}},
      {"KAV no parameters", [] { return std::make_unique<CKAVSCSICommand>(0, 0x361, DIRECTION_OUT, NO_LUN); },
       {0xFF, 0x61, 0x03, 0, 0, 0, 0, 0, 0, 0, 0x54, 0x4F, 0x52, 0x4D}, 0, 0, 0xFF, {}},
      {"KAV seven parameters", [] {
         auto c = std::make_unique<CKAVSCSICommand>(40, 0x605, DIRECTION_IN, NO_LUN);
         // The last four of the 14 bytes hold a fixed tag, which leaves 14 - 1 - 2 - 4 = 7 for
         // parameters.
         c->setParams(PARAMS, 7);
         return c;
       },
       {0xFF, 0x05, 0x06, 0x01, 0, 0, 0, 0x10, 0, 0, 0x54, 0x4F, 0x52, 0x4D}, 40, 1, 0xFF, {}},
      {"KAV eleven parameters keep the tag", [] {
         auto c = std::make_unique<CKAVSCSICommand>(0, 0x600, DIRECTION_NONE, NO_LUN);
         // Copying all eleven would run over the tag in bytes 10 to 13; only seven are taken, so
         // it survives.
         c->setParams(PARAMS, 11);
         return c;
       },
       {0xFF, 0x00, 0x06, 0x01, 0, 0, 0, 0x10, 0, 0, 0x54, 0x4F, 0x52, 0x4D}, 0, 2, 0xFF,
       {L"pParams && nSize>0 && nSize<=KAV_SCSI_CDB_LENGTH - 1 - 2 - KAV_PRIVATE_SIGNATURE_LEN"}},
      {"plain block fills from byte 3 to its end", [] {
         auto c = std::make_unique<CSCSICommand>(0, 10, 0xC1, DIRECTION_NONE, NO_LUN, 0);
         // In a plain block the parameters start at byte 3, so a block of 10 has room for 10 - 3 =
         // 7.
         c->setParams(PARAMS, 7);
         return c;
       },
       {0xC1, 0, 0, 0x01, 0, 0, 0, 0x10, 0, 0}, 0, 2, 0xFF, {}},
      {"plain block takes what fits", [] {
         auto c = std::make_unique<CSCSICommand>(0, 10, 0xC1, DIRECTION_NONE, NO_LUN, 0);
         // Two too many: the block comes out the same as with seven, plus one report.
         c->setParams(PARAMS, 9);
         return c;
       },
       {0xC1, 0, 0, 0x01, 0, 0, 0, 0x10, 0, 0}, 0, 2, 0xFF, {L"pParams && nSize>0 && nSize<=m_nCdbSize - PARAMS_OFFSET"}},
      {"empty block", [] { return std::make_unique<CSCSICommand>(0, 0, 0x12, DIRECTION_NONE, NO_LUN, 0); }, {}, 0,
       2, 0xFF, {L"m_nCdbSize>0"}},
      {"INQUIRY", [] { return std::make_unique<CSCSIInquiryCommand>(); }, {0x12, 0, 0, 0, 0x60, 0}, 96, 1, 0xFF, {}},
      {"REPORT ID", [] { return std::make_unique<CSCSIReportIdCommand>(); },
       {0xA3, 0x05, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0}, 255, 1, 0xFF, {}},
      {"REQUEST SENSE", [] { return std::make_unique<CSCSIGetReadyCommand>(); }, {0x03, 0, 0, 0, 0x12, 0}, 18, 1,
       0xFF, {}},
      {"TEST UNIT READY", [] { return std::make_unique<CSCSITestUnitReady>(); }, {0, 0, 0, 0, 0, 0}, 0, 1, 0xFF, {}},
      {"READ CAPACITY", [] { return std::make_unique<CSCSIReadCapacityCommand>(); }, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       8, 1, 0xFF, {}},
      {"MODE SENSE", [] { return std::make_unique<CSCSIModeSense10Command>(); },
       {0x5A, 0, 0x05, 0, 0, 0, 0, 0, 0x26, 0}, 38, 1, 0xFF, {}},
      {"READ(10)", [] { return std::make_unique<CSCSIReadSectorCommand>(sectors, 0x01020304, 8); },
       {0x28, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 0x08, 0}, 4096, 1, 0xFF, {}},
      {"READ(10) of nothing", [] { return std::make_unique<CSCSIReadSectorCommand>(sectors, 7, 0); },
       {0x28, 0, 0, 0, 0, 0x07, 0, 0, 0, 0}, 0, 1, 0xFF, {L"bCount>0"}},
      {"WRITE(10)", [] { return std::make_unique<CSCSIWriteSectorCommand>(sectors, 0xFFFFFFFE, 255); },
       {0x2A, 0, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0xFF, 0}, 255 * 512, 0, 0xFF, {}},
      {"WRITE(10) without data", [] { return std::make_unique<CSCSIWriteSectorCommand>(nullptr, 0, 1); },
       {0x2A, 0, 0, 0, 0, 0, 0, 0, 0x01, 0}, 512, 0, 0xFF, {L"fResult && pData && bCount>0"}},
      {"WRITE BUFFER", [] {
         auto c = std::make_unique<CSCSIWriteBufferCommand>(0x10, 4);
         // The address goes in high byte first, as 11 22 33 44 in bytes 2 to 5, unlike the vendor
         // command numbers. The count of 4 lands in byte 8 and gives 4 * 2048 = 8192 data bytes.
         c->setLBA(0x11223344);
         return c;
       },
       {0x3B, 0, 0x11, 0x22, 0x33, 0x44, 0, 0, 0x04, 0}, 8192, 0, 0, {}},
      {"CD track write", [] { return std::make_unique<CSCSIWriteCDTrackCommand>(); },
       {0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2352, 0, 0, {}},
  };
  return cases;
}

TEST(CommandBlocks, AreLaidOutByteForByte) {
  for (const auto& c : blockCases()) {
    // Made anew for each case and before make(), so it holds the reports of this command alone.
    cmdtest::AssertLog asserts;
    const auto command = c.make();
    // Comparing the hex text makes a failure readable and also catches a block of the wrong
    // length.
    EXPECT_EQ(hex(blockOf(*command)), hex(c.block)) << c.name;
    EXPECT_EQ(command->getDataSize(), c.dataSize) << c.name;
    EXPECT_EQ(command->getDirection(), c.direction) << c.name;
    EXPECT_EQ(command->getLun(), c.lun) << c.name;
    EXPECT_EQ(asserts.expressions(), c.asserts) << c.name;
  }
}

// Needs sg_decode_sense on the machine that runs the tests. It guards against a table and a
// command that agree on the same wrong opcode.
TEST(CommandBlocks, StandardBlocksDecodeAsTheirCommands) {
  const struct {
    std::function<std::unique_ptr<CSCSICommand>()> make;
    const char* decoded;
  } cases[] = {
      {[] { return std::make_unique<CSCSIInquiryCommand>(); }, "Inquiry"},
      {[] { return std::make_unique<CSCSIReportIdCommand>(); }, "Report identifying information"},
      {[] { return std::make_unique<CSCSIGetReadyCommand>(); }, "Request Sense"},
      {[] { return std::make_unique<CSCSITestUnitReady>(); }, "Test Unit Ready"},
      {[] { return std::make_unique<CSCSIReadCapacityCommand>(); }, "Read capacity(10)"},
      {[] { return std::make_unique<CSCSIModeSense10Command>(); }, "Mode sense(10)"},
      {[] { return std::make_unique<CSCSIReadSectorCommand>(sectors, 1, 1); }, "Read(10)"},
      {[] { return std::make_unique<CSCSIWriteSectorCommand>(sectors, 1, 1); }, "Write(10)"},
      {[] { return std::make_unique<CSCSIWriteBufferCommand>(0, 1); }, "Write buffer"},
      {[] { return std::make_unique<CSCSIWriteCDTrackCommand>(); }, "Write(12)"},
      {[] { return std::make_unique<CQ5SCSICommand>(0, 0x103, DIRECTION_IN, NO_LUN, 0); }, "Vendor specific [0xff]"},
      {[] { return std::make_unique<CKAVSCSICommand>(0, 0x361, DIRECTION_IN, NO_LUN); }, "Vendor specific [0xff]"},
  };
  for (const auto& c : cases) {
    const Bytes block = blockOf(*c.make());
    // rfind from position 0 is a prefix test, as the decoder may print more after the command
    // name.
    EXPECT_EQ(decodeWithSg(block).rfind(c.decoded, 0), 0u) << hex(block) << " -> " << decodeWithSg(block);
  }
}

// gtest builds a new fixture for each test, so the script starts fresh there. Within one test it
// carries over from command to command, which is why a limit stays in force until it is set again.
class Replies : public testing::Test {
 protected:
  // The scripted executor answers by itself, so no device handle is needed.
  bool run(CSCSICommand& command) { return exec.executeCommand(INVALID_HANDLE_VALUE, command); }

  cmdtest::ScriptedExec exec;
};

TEST_F(Replies, InquiryTextsStopAtTheirFieldsAndAtTheTransfer) {
  exec.reply.assign(96, 'X');
  // The device type is the low five bits: 0x85 & 0x1F = 5, a CD-ROM. The high bit is set to show
  // that it is masked off.
  exec.reply[0] = 0x85;
  CSCSIInquiryCommand full;
  ASSERT_TRUE(run(full));
  EXPECT_EQ(full.getVendorId(), "XXXXXXXX");
  EXPECT_EQ(full.getProductId(), std::string(16, 'X'));
  EXPECT_EQ(full.getProductRevision(), "XXXX");
  EXPECT_EQ(full.getDeviceType(), CSCSIInquiryCommand::DEVICE_TYPE_CDROM);

  // The vendor text starts at byte 8, so 12 bytes leave 12 - 8 = 4 characters of it and nothing of
  // the later fields. The command still succeeds.
  exec.transferLimit = 12;
  CSCSIInquiryCommand partial;
  ASSERT_TRUE(run(partial));
  EXPECT_EQ(partial.getVendorId(), "XXXX");
  EXPECT_EQ(partial.getProductId(), "");
  EXPECT_EQ(partial.getProductRevision(), "");

  // Four bytes end before the first text field, and the command fails.
  exec.transferLimit = 4;
  CSCSIInquiryCommand header;
  EXPECT_FALSE(run(header));
}

TEST_F(Replies, ReportIdTextsAreBoundedByTheirFieldsAndTheReply) {
  const auto reply = [](const std::string& firmware) {
    Bytes bytes(255, 'A');
    std::copy(firmware.begin(), firmware.end(), bytes.begin() + 41);
    // Firmware text starts at byte 41 and may fill the 255-byte reply: 255 - 41 = 214. At that
    // length there is no room for a terminator, and writing one would go past the end.
    if (firmware.size() < 214) bytes[41 + firmware.size()] = 0;
    return bytes;
  };
  // The limits cut inside a field. The serial number starts at byte 24, so 30 bytes leave six
  // characters of it and no firmware; 43 bytes leave 43 - 41 = 2 firmware characters, "4.". The
  // reply of all 'F' has no terminator, so the field end alone must stop the text.
  const struct {
    Bytes reply;
    DWORD limit;
    std::string vendor, product, serial, firmware;
  } cases[] = {
      {reply("4.30"), 255, std::string(9, 'A'), std::string(9, 'A'), std::string(16, 'A'), "4.30"},
      {reply(""), 255, std::string(9, 'A'), std::string(9, 'A'), std::string(16, 'A'), ""},
      {Bytes(255, 'F'), 255, std::string(9, 'F'), std::string(9, 'F'), std::string(16, 'F'), std::string(214, 'F')},
      {reply("4.30"), 30, std::string(9, 'A'), std::string(9, 'A'), "AAAAAA", ""},
      {reply("4.30"), 43, std::string(9, 'A'), std::string(9, 'A'), std::string(16, 'A'), "4."},
  };
  for (const auto& c : cases) {
    exec.reply = c.reply;
    exec.transferLimit = c.limit;
    CSCSIReportIdCommand command;
    ASSERT_TRUE(run(command)) << c.limit;
    EXPECT_EQ(command.getVendor(), c.vendor) << c.limit;
    EXPECT_EQ(command.getProduct(), c.product) << c.limit;
    EXPECT_EQ(command.getSerialNumber(), c.serial) << c.limit;
    EXPECT_EQ(command.getFwVersion(), c.firmware) << c.limit;
  }
}

// 0x20 has a zero sense key in its low four bits but must not count as ready, since the whole byte
// is compared. With a limit of 2 the key byte at index 2 never arrives; the command fails and
// reports neither state, although the scripted key is 0.
TEST_F(Replies, RequestSenseComparesTheWholeKeyByte) {
  const struct {
    BYTE key;
    DWORD limit;
    bool executed, ready, attention;
  } cases[] = {
      {0x00, 18, true, true, false}, {0x20, 18, true, false, false}, {0x06, 18, true, false, true},
      {0x02, 18, true, false, false}, {0x00, 2, false, false, false},
  };
  for (const auto& c : cases) {
    exec.reply.assign(18, 0);
    exec.reply[2] = c.key;
    exec.transferLimit = c.limit;
    CSCSIGetReadyCommand command;
    EXPECT_EQ(run(command), c.executed) << int(c.key);
    EXPECT_EQ(command.isReady(), c.ready) << int(c.key);
    EXPECT_EQ(command.isUnitAttention(), c.attention) << int(c.key);
  }
}

TEST_F(Replies, TestUnitReadyReadsTheSenseOfTheFailure) {
  exec.succeed = false;
  // Byte 2 of the sense data holds the key: 2 is not ready, 6 is unit attention. It has to be set
  // before the run, because the command picks it up from the failed execution.
  exec.sense[2] = 0x02;
  CSCSITestUnitReady notReady;
  EXPECT_FALSE(run(notReady));
  EXPECT_TRUE(notReady.isNotReady());
  exec.sense[2] = 0x06;
  CSCSITestUnitReady attention;
  EXPECT_FALSE(run(attention));
  EXPECT_FALSE(attention.isNotReady());
}

// The device reports its last block address, so the count is one higher: 0x3FF gives 1024 blocks,
// which is 512 KB at 512 bytes and 2048 KB at 2048. A block length of 0 is taken as 512. For
// 0xFFFFFFFF the sum needs 64 bits, or it would wrap to 0.
TEST_F(Replies, ReadCapacityCountsBlocksOfTheReportedLength) {
  const struct {
    Bytes reply;
    bool executed;
    ULONGLONG sectors, kilobytes;
  } cases[] = {
      {{0, 0, 0x03, 0xFF, 0, 0, 0x02, 0}, true, 1024, 512},
      {{0, 0, 0x03, 0xFF, 0, 0, 0x08, 0}, true, 1024, 2048},
      {{0, 0, 0x03, 0xFF, 0, 0, 0, 0}, true, 1024, 512},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x02, 0}, true, 0x100000000ull, 0x80000000ull},
      {{0, 0, 0x03, 0xFF, 0, 0}, false, 0, 0},
  };
  for (const auto& c : cases) {
    // No transfer limit is set here; the last reply is simply six bytes long, and both getters
    // stay at 0 after the failure.
    exec.reply = c.reply;
    CSCSIReadCapacityCommand command;
    EXPECT_EQ(run(command), c.executed) << hex(c.reply);
    EXPECT_EQ(command.getSectorCount(), c.sectors) << hex(c.reply);
    EXPECT_EQ(command.getCapacityKB(), c.kilobytes) << hex(c.reply);
  }
}

TEST_F(Replies, ModeSenseGeometryNeedsTheWholePageHeader) {
  exec.reply.assign(38, 0);
  exec.reply[12] = 64;
  exec.reply[13] = 32;
  // Cylinders are stored high byte first in bytes 16 and 17, so 01 02 reads as 0x0102, or 258.
  exec.reply[16] = 0x01;
  exec.reply[17] = 0x02;
  CSCSIModeSense10Command command;
  ASSERT_TRUE(run(command));
  EXPECT_EQ(command.getHeads(), 64);
  EXPECT_EQ(command.getSectorsPerTrack(), 32);
  EXPECT_EQ(command.getCylinders(), 0x0102);

  // Seventeen bytes end after the high cylinder byte. The reply is refused as a whole, so the
  // count stays 0 and does not become 0x0100.
  exec.transferLimit = 17;
  CSCSIModeSense10Command shortReply;
  EXPECT_FALSE(run(shortReply));
  EXPECT_EQ(shortReply.getCylinders(), 0);
}

// Vendor reads are stricter than INQUIRY, which accepts a partial reply: 10 of the 24 requested
// bytes make both vendor command types fail.
TEST_F(Replies, VendorReadsMustFillTheirDataPhase) {
  exec.reply.assign(24, '2');
  BYTE buffer[24] = {};
  CQ5SCSICommand full(buffer, sizeof(buffer), 0x103, DIRECTION_IN, NO_LUN, 0);
  EXPECT_TRUE(run(full));
  exec.transferLimit = 10;
  CQ5SCSICommand shortReply(buffer, sizeof(buffer), 0x103, DIRECTION_IN, NO_LUN, 0);
  EXPECT_FALSE(run(shortReply));
  CKAVSCSICommand kavShort(buffer, sizeof(buffer), 0x100, DIRECTION_IN, NO_LUN);
  EXPECT_FALSE(run(kavShort));
}

}  // namespace
