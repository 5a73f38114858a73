// The platform family's command classes: the blocks and data they send, and
// how their accessors read replies, including replies that lie.
#include <gtest/gtest.h>

#include <functional>
#include <istream>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "commands/MemoryStreamBuf.h"
#include "commands/Q5AUXCommands.h"
#include "commands/Q5CDCommands.h"
#include "commands/Q5ConfigCommands.h"
#include "commands/Q5CryptoCommands.h"
#include "commands/Q5HiddenAreaCommands.h"
#include "commands/Q5PRACommands.h"
#include "commands/Q5ServiceCommands.h"
#include "commands/Q5TrustedHostCommands.h"
#include "commands/VendorSCSICommands.h"

namespace {

using namespace vorn;
using Bytes = std::vector<BYTE>;

using cmdtest::counting;
using cmdtest::hex;

// The 12-byte block the pass-through sends for `command`.
Bytes blockOf(const CPrivateCommand& command) {
  // The block starts with FF, then the code low byte first, then the nine parameter bytes. A page
  // read of page 7 with code 0x61 therefore begins FF 61 00 07 00.
  CQ5SCSICommand scsi(command.getData(), command.getDataSize(), command.getCode(), command.getDirection(),
                      command.getLun(), command.getTimeout());
  scsi.setParams(command.getParams(), command.getParamsSize());
  return Bytes(scsi.getCdb(), scsi.getCdb() + scsi.getCdbSize());
}

// Seen as a CPrivateCommand, a command shows its whole data phase. The private area configuration
// gives 20 bytes here but 16 through CQ5PrivateCommand.
Bytes dataOf(const CPrivateCommand& command) {
  return Bytes(command.getData(), command.getData() + command.getDataSize());
}

void setReply(CPrivateCommand& command, const Bytes& reply) {
  // Stops a reply longer than the command's buffer from being written past its end. A shorter
  // reply leaves the bytes after it as they were.
  ASSERT_LE(reply.size(), command.getDataSize());
  std::copy(reply.begin(), reply.end(), command.getData());
}

// Low byte first, as the replies are laid out: 39 becomes 27 00.
void put16(Bytes& bytes, std::size_t at, WORD value) {
  bytes[at] = static_cast<BYTE>(value);
  bytes[at + 1] = static_cast<BYTE>(value >> 8);
}

void put32(Bytes& bytes, std::size_t at, DWORD value) {
  put16(bytes, at, static_cast<WORD>(value));
  put16(bytes, at + 2, static_cast<WORD>(value >> 16));
}

// Arrays that travel in the same command start at different values, so swapped arguments or a
// wrong offset change the bytes that are compared.
const Bytes kModulus = counting(64, 0x01);
const Bytes kExponent = counting(64, 0x81);
const Bytes kDigest = counting(16, 0xD0);
const Bytes kDigest2 = counting(16, 0xE0);
const Bytes kPcId = counting(16, 0x10);
const Bytes kHostId = counting(64, 0x40);
const Bytes kPage = counting(512, 0);
// Seven bytes without a terminator: with the 2-byte page number they fill the nine parameter bytes
// exactly.
const Bytes kHaPassword = {'W', 'R', 'I', 'T', 'E', 'P', 'W'};
const Bytes kKey = counting(24, 0xA0);
const Bytes kPlain = counting(8, 0x30);
// A record takes 8 bytes on the wire: type, a second byte, 16-bit flags and a 32-bit size, low
// bytes first. This one becomes 02 00 01 00 00 00 02 00.
const Q5DomainRecord kRemovable{DT_REMOVABLE, 0, DOMAIN_WRITE_PROTECTED, 0x00020000};
const Q5DomainRecord kCd{DT_CD, 1, DOMAIN_CD_LOCKED, 0x4000};

// One row of the layout table: how to build a command, and the block, direction, length, data,
// timeout and status flag it must then have.
struct Layout {
  const char* name;
  std::function<std::unique_ptr<CPrivateCommand>()> make;
  const char* block;
  BYTE direction;
  DWORD dataLength;
  Bytes data;  // the data phase's first bytes (the rest is zero); empty for in commands
  DWORD timeoutMs = 0;
  bool noStatus = false;
};

template <class T, class... Args>
std::function<std::unique_ptr<CPrivateCommand>()> make(Args... args) {
  // Arguments are captured by value, but a pointer is copied without what it points to. Arrays
  // named in a row must therefore live until the loop has built the command.
  return [=] { return std::make_unique<T>(args...); };
}

TEST(Q5Commands, BlocksAndDataFollowTheLayouts) {
  // Declared ahead of the table because its rows keep pointers to these three arrays.
  const Q5DomainRecord records[] = {kRemovable, kCd};
  const Bytes removeList = {1, 0};
  BYTE pageBuffer[512] = {};
  // Sizes follow from the arguments: three records need 1 + 3 * 8 = 25 bytes, and four CD sectors
  // need 4 * 2048 = 8192. Numbers go low byte first except in the CD write, where the address and
  // count go high byte first. The domain type change sends three bytes of its 32-bit flags, so
  // 0xAB000008 becomes 08 00 00 and the AB is dropped.
  const Layout layouts[] = {
      {"query service 3, long header", make<CQ5_SD_QueryService_Cmd>(WORD{3}, DWORD{10}, true),
       "FF 00 00 03 00 0A 00 00 00 01 00 00", DIRECTION_IN, 10, {}},
      {"calc valid domain size", make<CQ5CfgCalcValidDomainSizeCmd>(BYTE{DT_CD}, DWORD{0x12345678}, BYTE{2}),
       "FF 20 00 03 78 56 34 12 02 00 00 00", DIRECTION_IN, 4, {}},
      {"get device cfg (3)", make<CQ5CfgGetDeviceCfgCmd>(BYTE{3}), "FF 21 00 00 00 00 00 00 00 00 00 00",
       DIRECTION_IN, 25, {}},
      {"set device cfg (2)", make<CQ5CfgSetDeviceCfgCmd>(BYTE{2}, records), "FF 22 00 00 00 00 00 00 00 00 00 00",
       DIRECTION_OUT, 17, hex("02 02 00 01 00 00 00 02 00 03 01 08 00 00 40 00 00")},
      {"domain add", make<CQ5CfgDomainAddCmd>(kCd), "FF 23 00 00 00 00 00 00 00 00 00 00", DIRECTION_OUT, 8,
       hex("03 01 08 00 00 40 00 00")},
      {"domain remove", make<CQ5CfgDomainRemoveCmd>(removeList.data(), DWORD{2}),
       "FF 24 00 00 00 00 00 00 00 00 00 00", DIRECTION_OUT, 2, hex("01 00")},
      {"domain change type", make<CQ5CfgDomainChangeTypeCmd>(BYTE{2}, BYTE{3}, DWORD{0xAB000008}),
       "FF 25 00 00 00 00 00 00 00 00 00 00", DIRECTION_OUT, 5, hex("02 03 08 00 00")},
      {"domain set flags", make<CQ5CfgDomainSetFlagsCmd>(BYTE{1}, WORD{0x0109}),
       "FF 26 00 00 00 00 00 00 00 00 00 00", DIRECTION_OUT, 3, hex("01 09 01")},
      {"CD lock", make<CQ5CDLockCmd>(BYTE{1}, kModulus.data(), kExponent.data()),
       "FF 40 00 01 00 00 00 00 00 00 00 00", DIRECTION_OUT, 128, [] {
         // Modulus first, then exponent: 64 + 64 = 128 bytes.
         Bytes both = kModulus;
         both.insert(both.end(), kExponent.begin(), kExponent.end());
         return both;
       }()},
      {"CD unlock", make<CQ5CDUnlockCmd>(BYTE{1}), "FF 41 00 01 00 00 00 00 00 00 00 00", DIRECTION_NONE, 0, {}},
      {"CD write buffer", make<CQ5CDWriteBuffer>(BYTE{1}, DWORD{0x10}, DWORD{4}),
       "FF 42 00 01 00 00 00 10 00 00 00 04", DIRECTION_OUT, 8192, {}},
      {"HA write page", make<CQ5HAWritePageCmd>(WORD{0x0102}, kPage.data()), "FF 60 00 02 01 00 00 00 00 00 00 00",
       DIRECTION_OUT, 512, kPage},
      {"HA read page", make<CQ5HAReadPageCmd>(WORD{7}, DWORD{0x11223344}, pageBuffer),
       "FF 61 00 07 00 44 33 22 11 00 00 00", DIRECTION_IN, 512, {}},
      {"HA write protected page", make<CQ5HAWriteProtectedPageCmd>(WORD{9}, kHaPassword.data(), kPage.data()),
       "FF 62 00 09 00 57 52 49 54 45 50 57", DIRECTION_OUT, 512, kPage},
      {"HA read protected page", make<CQ5HAReadProtectedPageCmd>(WORD{9}, kHaPassword.data()),
       "FF 63 00 09 00 57 52 49 54 45 50 57", DIRECTION_IN, 512, {}},
      {"HA set write password", make<CQ5HASetWritePasswordCmd>(WORD{0}, kHaPassword.data()),
       "FF 64 00 00 00 57 52 49 54 45 50 57", DIRECTION_NONE, 0, {}},
      {"HA set read password without one", make<CQ5HASetReadPasswordCmd>(WORD{5}, static_cast<const BYTE*>(nullptr)),
       "FF 65 00 05 00 00 00 00 00 00 00 00", DIRECTION_NONE, 0, {}},
      {"PRA area parameters", make<CQ5_PRA_GetAreaParameters_Cmd>(BYTE{2}), "FF A0 00 02 00 00 00 00 00 00 00 00",
       DIRECTION_IN, 16, {}},
      {"PRA boundaries", make<CQ5_PRA_GetConfigurationBoundaries_Cmd>(BYTE{0}),
       "FF A1 00 00 00 00 00 00 00 00 00 00", DIRECTION_IN, 4, {}},
      {"PRA configure", make<CQ5_PRA_ConfigPrivateArea_Cmd>(BYTE{0}, DWORD{0x1000}, kDigest.data()),
       "FF A2 00 00 00 00 00 00 00 00 00 00", DIRECTION_OUT, 20, [] {
         // The size 0x1000 goes first as 00 10 00 00, then the 16-byte digest, 20 bytes in all.
         Bytes data = hex("00 10 00 00");
         data.insert(data.end(), kDigest.begin(), kDigest.end());
         return data;
       }(), 50000},
      {"PRA closest valid size", make<CQ5_PRA_CalcClosestValidSize_Cmd>(BYTE{0}, DWORD{0x00ABCDEF}, BYTE{1}),
       "FF A3 00 00 EF CD AB 00 01 00 00 00", DIRECTION_IN, 4, {}},
      {"PRA open", make<CQ5_PRA_Open_Cmd>(BYTE{0}, kDigest.data()), "FF A4 00 00 00 00 00 00 00 00 00 00",
       DIRECTION_OUT, 16, kDigest},
      {"PRA close", make<CQ5_PRA_Close_Cmd>(BYTE{3}), "FF A5 00 03 00 00 00 00 00 00 00 00", DIRECTION_NONE, 0, {}},
      {"PRA change password", make<CQ5_PRA_ChangePassword_Cmd>(BYTE{0}, kDigest.data(), kDigest2.data()),
       "FF A6 00 00 00 00 00 00 00 00 00 00", DIRECTION_OUT, 32, [] {
         // The two digests follow each other in argument order, 16 + 16 = 32 bytes.
         Bytes data = kDigest;
         data.insert(data.end(), kDigest2.begin(), kDigest2.end());
         return data;
       }()},
      {"make secured disk public", make<CMakeSecuredDiskPublic>(BYTE{0}, kDigest.data()),
       "FF A7 00 00 00 00 00 00 00 00 00 00", DIRECTION_OUT, 16, kDigest},
      {"TH create id", make<CQ5_TH_CreateTrustedHostID_Cmd>(BYTE{0}, kPcId.data(), kDigest.data()),
       "FF C0 00 00 00 00 00 00 00 00 00 00", DIRECTION_OUT, 32, [] {
         Bytes data = kPcId;
         data.insert(data.end(), kDigest.begin(), kDigest.end());
         return data;
       }()},
      {"TH get id", make<CQ5_TH_GetTrustedHostID_Cmd>(BYTE{1}), "FF C1 00 01 00 00 00 00 00 00 00 00", DIRECTION_IN,
       64, {}},
      {"TH open private area", make<CQ5_TH_OpenPrivateArea_Cmd>(BYTE{0}, kPcId.data(), kHostId.data()),
       "FF C2 00 00 00 00 00 00 00 00 00 00", DIRECTION_OUT, 80, [] {
         // The 16-byte PC id comes before the 64-byte host id, which makes 80.
         Bytes data = kPcId;
         data.insert(data.end(), kHostId.begin(), kHostId.end());
         return data;
       }()},
      {"CE encrypt", make<CQ5_CE_3DESEncryptData_Cmd>(WORD{32}, kKey.data(), kPlain.data()),
       "FF E0 00 20 00 00 00 00 00 00 00 00", DIRECTION_OUT, 32, [] {
         // The length in the block, 0x20, covers the 24-byte key and the 8 data bytes together.
         Bytes data = kKey;
         data.insert(data.end(), kPlain.begin(), kPlain.end());
         return data;
       }()},
      {"CE decrypt", make<CQ5_CE_3DESDecryptData_Cmd>(WORD{32}, kKey.data(), kPlain.data()),
       "FF 23 01 20 00 00 00 00 00 00 00 00", DIRECTION_OUT, 32, [] {
         // The data matches the encrypt command's; the two differ in the code, and this one,
         // 0x0123, is the row that shows a code's high byte landing in block byte 2.
         Bytes data = kKey;
         data.insert(data.end(), kPlain.begin(), kPlain.end());
         return data;
       }()},
      {"CE processed data", make<CQ5_CE_3DES_GetEncrypedDecryptedData_Cmd>(WORD{8}),
       "FF E1 00 08 00 00 00 00 00 00 00 00", DIRECTION_IN, 8, {}},
      {"CE random number", make<CQ5_CE_GenerateRandomNumber_Cmd>(), "FF E2 00 00 00 00 00 00 00 00 00 00",
       DIRECTION_IN, 64, {}},
      {"AUX ready pulse", make<CQ5_AUX_ReadyNotReadyPulse_Cmd>(BYTE{1}), "FF 00 01 01 00 00 00 00 00 00 00 00",
       DIRECTION_NONE, 0, {}},
      {"AUX detach attach", make<CQ5AUXDetachAttachCmd>(DWORD{80}, DWORD{40000}, DWORD{1}),
       "FF 01 01 00 00 00 00 00 00 00 00 00", DIRECTION_OUT, 12, hex("50 00 00 00 40 9C 00 00 01 00 00 00"), 0,
       true},
      {"AUX error code", make<CQ5_AUX_GetErrorCode_Cmd>(), "FF 02 01 00 00 00 00 00 00 00 00 00", DIRECTION_IN, 512,
       {}},
      {"AUX firmware version", make<CQ5_AUX_GetFwVersion_Cmd>(), "FF 03 01 00 00 00 00 00 00 00 00 00",
       DIRECTION_IN, 24, {}},
      {"HID sector write", make<CQ5_WriteSectorHID_Cmd>(kPage.data(), DWORD{0x01020304}, BYTE{2}),
       "FF 6A 00 02 04 03 02 01 00 00 00 00", DIRECTION_OUT, 512, kPage},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // The command is built inside the loop, so a failure in its constructor is reported under this
    // row's name.
    const auto command = layout.make();
    EXPECT_EQ(blockOf(*command), hex(layout.block));
    EXPECT_EQ(command->getDirection(), layout.direction);
    EXPECT_EQ(command->getLun(), NO_LUN);
    EXPECT_EQ(command->getTimeout(), layout.timeoutMs);
    EXPECT_EQ(command->isNoStatus(), layout.noStatus);
    // A wrong length ends the test here, before any data is compared.
    ASSERT_EQ(command->getDataSize(), layout.dataLength);
    if (layout.direction == DIRECTION_OUT) {
      Bytes expected = layout.data;
      // Pads the listed bytes with zeros up to the full length. The CD write lists no data, so its
      // 8192 bytes must all be zero.
      expected.resize(layout.dataLength);
      EXPECT_EQ(dataOf(*command), expected);
    }
  }
}

TEST(Q5Commands, BorrowingCommandsUseTheCallersBuffer) {
  BYTE buffer[512] = {};
  CQ5HAReadPageCmd read(1, 2, buffer);
  EXPECT_EQ(read.CPrivateCommand::getData(), buffer);
  EXPECT_FALSE(read.ownsData());

  // Without a buffer there is no data phase at all, so nothing moves through null.
  CQ5HAReadPageCmd none(1, 2, nullptr);
  EXPECT_EQ(none.CPrivateCommand::getDataSize(), 0u);

  // One sector write object walks a run of caller sectors.
  const Bytes sectors = counting(1024);
  CQ5_WriteSectorHID_Cmd write(sectors.data(), 7, 0);
  // The setter takes a writable pointer, hence the cast; it is needed although the sectors are
  // const and this command sends its data. 512 is the offset of the second sector.
  write.setDataBuffer(const_cast<BYTE*>(sectors.data()) + 512, 512);
  write.setLBA(8);
  // Just the address has changed: bytes 4 to 7 read 08 00 00 00, and byte 3 still holds the
  // constructor's 0.
  EXPECT_EQ(blockOf(write), hex("FF 6A 00 00 08 00 00 00 00 00 00 00"));
  EXPECT_EQ(write.CPrivateCommand::getData(), sectors.data() + 512);

  CQ5CDWriteBuffer cd(1, 0, 32);
  // The CD address goes out high byte first, 01 02 03 04, where the sector write above puts its
  // low byte first. The count of 32 stays in the last four bytes as 20.
  cd.setLBA(0x01020304);
  EXPECT_EQ(blockOf(cd), hex("FF 42 00 01 01 02 03 04 00 00 00 20"));
}

TEST(Q5Commands, TripleDesLengthsOfTheKeyOrLessSendNoData) {
  // Key alone or shorter: the check fails, only the key bytes that fit go,
  // and the data pointer is never read.
  for (WORD length : {WORD{24}, WORD{10}, WORD{0}}) {
    // A new log for each length, so that each pass sees its own single assertion.
    cmdtest::AssertLog asserts;
    CQ5_CE_3DESEncryptData_Cmd command(length, kKey.data(), nullptr);
    EXPECT_EQ(command.CPrivateCommand::getDataSize(), length);
    // Length 10 sends the first 10 key bytes and length 0 sends none.
    EXPECT_EQ(dataOf(command), Bytes(kKey.begin(), kKey.begin() + length));
    EXPECT_EQ(asserts.expressions(), std::vector<std::wstring>{L"dataLength > Q5_CE_3DESEncryptDecryptData_KeyLength"});
  }
  cmdtest::AssertLog asserts;
  CQ5CDLockCmd lock(1, nullptr, kExponent.data());
  CQ5_PRA_Open_Cmd open(0, nullptr);
  // Assertions are logged in the order the commands were built. Both constructors go on after a
  // null argument, so neither may read through it.
  EXPECT_EQ(asserts.expressions(), (std::vector<std::wstring>{L"publicKeyModulus != NULL", L"pPassword"}));
}

TEST(Q5Commands, PrivateAreaConfigurationExposesOnlyTheDigestToSessions) {
  CQ5_PRA_ConfigPrivateArea_Cmd command(0, 0x1000, kDigest.data());
  // The same object seen as its CQ5PrivateCommand base leaves out the 4-byte size in front: 20 - 4
  // = 16 bytes, all of them digest.
  const CQ5PrivateCommand& asSession = command;
  EXPECT_EQ(asSession.getDataSize(), 16u);
  EXPECT_EQ(Bytes(asSession.getData(), asSession.getData() + 16), kDigest);
  EXPECT_EQ(command.CPrivateCommand::getDataSize(), 20u);
}

TEST(Q5Replies, FixedReplyAccessors) {
  CQ5CfgCalcValidDomainSizeCmd valid(DT_REMOVABLE, 1000, 0);
  setReply(valid, hex("00 04 00 00"));
  EXPECT_EQ(valid.getValidDomainSize(), 1024u);

  CQ5_PRA_GetAreaParameters_Cmd area(0);
  // Four 32-bit fields, low byte first: total sectors, private sectors, the open flag and the
  // login attempts.
  setReply(area, hex("00 00 02 00  00 08 00 00  01 00 00 00  03 00 00 00"));
  EXPECT_EQ(area.getTotalSectors(), 0x20000u);
  EXPECT_EQ(area.getPrivateSectors(), 0x800u);
  EXPECT_TRUE(area.isPrivateAreaOpen());
  EXPECT_EQ(area.getLoginAttempts(), 3u);

  CQ5_TH_GetTrustedHostID_Cmd host(0);
  setReply(host, kHostId);
  ASSERT_NE(host.getTrustedHostID(), nullptr);
  EXPECT_EQ(Bytes(host.getTrustedHostID(), host.getTrustedHostID() + 64), kHostId);
}

TEST(Q5Replies, DeviceConfigurationReadsNoMoreRecordsThanAskedOrPresent) {
  CQ5CfgGetDeviceCfgCmd one(1);
  // The first byte of a reply is the record count, and a new buffer is zeroed, so it reads as no
  // records.
  EXPECT_EQ(one.GetDomainsNum(), 0);  // nothing arrived yet
  EXPECT_FALSE(one.GetFirstDomainCfg());
  // The count says 3, but a reply for one record has room for 1 + 8 = 9 bytes. Record 0 can still
  // be read by its index, while GetFirstDomainCfg refuses, because 1 + 3 * 8 = 25 bytes would be
  // needed.
  setReply(one, hex("03  02 00 01 00 00 00 02 00"));
  EXPECT_EQ(one.GetDomainsNum(), 3);
  EXPECT_EQ(one.GetDomainCfg(0), kRemovable);
  EXPECT_FALSE(one.GetDomainCfg(1));  // the drive has it, but it was not asked for
  EXPECT_FALSE(one.GetFirstDomainCfg());  // the reply cannot hold all three

  CQ5CfgGetDeviceCfgCmd three(3);
  // The mirrored case: room for 25 bytes, but two records arrive in 17. The count, not the room,
  // is the limit here.
  setReply(three, hex("02  02 00 01 00 00 00 02 00  03 01 08 00 00 40 00 00"));
  EXPECT_EQ(three.GetDomainCfg(1), kCd);
  EXPECT_FALSE(three.GetDomainCfg(2));  // asked for, but the drive has two
  EXPECT_EQ(three.GetFirstDomainCfg(), kRemovable);
}

TEST(Q5Replies, ErrorCodeTextStaysInsideTheReply) {
  CQ5_AUX_GetErrorCode_Cmd command;
  EXPECT_EQ(command.getErrorCode(), 0u);
  EXPECT_EQ(command.getErrorText(), "");
  Bytes reply(512, 'x');  // no terminator anywhere
  // The code takes the first four bytes, so 512 - 4 = 508 remain for the text.
  put32(reply, 0, 0x00420004);
  setReply(command, reply);
  EXPECT_EQ(command.getErrorCode(), 0x00420004u);
  EXPECT_EQ(command.getErrorText(), std::string(508, 'x'));

  // A zero five characters into the text, which starts at byte 4, ends it after those five.
  reply[4 + 5] = 0;
  setReply(command, reply);
  EXPECT_EQ(command.getErrorText(), "xxxxx");
}

TEST(Q5Replies, FirmwareVersionText) {
  // Replies that begin with 2 or 6 are shown as they are, up to six characters. Those that begin
  // with 7, 8 or 9 use up to eight characters and get a dot after the first: 8ABCDEFGHIJ is cut to
  // 8ABCDEFG and shown as 8.ABCDEFG.
  const struct {
    const char* reply;
    const wchar_t* text;
  } cases[] = {
      {"2.30", L"2.30"},        {"6ABCDEF", L"6ABCDE"}, {"7ABCDEFG", L"7.ABCDEFG"},
      {"8ABCDEFGHIJ", L"8.ABCDEFG"}, {"9AB", L"9.AB"},  {"", L""},
  };
  for (const auto& c : cases) {
    CQ5_AUX_GetFwVersion_Cmd command;
    const std::string reply = c.reply;
    // Copies the characters without a terminator; the rest of the 24-byte buffer is zero from
    // construction and ends the text.
    std::copy(reply.begin(), reply.end(), command.CPrivateCommand::getData());
    EXPECT_EQ(command.getVersionText(), c.text) << c.reply;
  }
  CQ5_AUX_GetFwVersion_Cmd shortened;
  // With a length of 0 the text must be empty, whatever the buffer still holds.
  shortened.setDataSize(0);
  EXPECT_EQ(shortened.getVersionText(), L"");
}

// A reply of records: each (id, version, length), an optional long header
// total, no fields.
Bytes records(std::initializer_list<std::array<WORD, 3>> list, DWORD total, std::size_t replyLength) {
  // Records are laid one after another by their own declared lengths. A record with a zero or
  // oversized length must come last in the list, or the next one would overwrite it or land
  // outside the reply.
  Bytes reply(replyLength, 0);
  std::size_t at = 0;
  for (const auto& record : list) {
    put16(reply, at, record[0]);
    put16(reply, at + 2, record[1]);
    put16(reply, at + 4, record[2]);
    // The total sits at offset 6, inside the first record's 10-byte header. Later records have
    // 6-byte headers and no total.
    if (at == 0) put32(reply, 6, total);
    at += record[2];
  }
  return reply;
}

std::vector<std::pair<LONG, LONG>> walk(CQ5_SD_QueryService_Cmd& command) {
  std::vector<std::pair<LONG, LONG>> seen;
  // Puts the cursor on the first record, so the loop can note that record before it asks for the
  // next.
  command.firstRecord();
  int guard = 0;
  do {
    seen.emplace_back(command.getServiceId(), command.getServiceVersion());
  } while (command.nextRecord() && ++guard < 100);
  return seen;
}

TEST(Q5Replies, ServiceRecordWalk) {
  using Seen = std::vector<std::pair<LONG, LONG>>;
  // In the first row the records start at offsets 0, 10 and 16. A total of 16 therefore ends the
  // walk just before the third, although its bytes are present.
  struct Case {
    const char* what;
    Bytes reply;
    Seen expected;
  } cases[] = {
      {"three records", records({{3, 1, 10}, {4, 2, 6}, {20, 1, 6}}, 22, 22), Seen{{3, 1}, {4, 2}, {20, 1}}},
      {"second record has id 0", records({{3, 1, 10}, {0, 2, 6}, {20, 1, 6}}, 22, 22), Seen{{3, 1}}},
      {"the total stops the walk", records({{3, 1, 10}, {4, 2, 6}, {20, 1, 6}}, 16, 22), Seen{{3, 1}, {4, 2}}},
      {"a zero length does not loop", records({{3, 1, 10}, {4, 2, 0}}, 22, 22), Seen{{3, 1}, {4, 2}}},
      {"a root of zero length", records({{3, 1, 0}}, 22, 22), Seen{{3, 1}}},
      // The drive claims more than it sent: the walk stays inside the reply.
      {"a total beyond the reply", records({{3, 1, 10}, {4, 2, 6}, {20, 1, 6}}, 0xFFFFFFF0, 22),
       Seen{{3, 1}, {4, 2}, {20, 1}}},
      {"a length near the reply's end", records({{3, 1, 10}, {4, 2, 9}}, 1000, 22), Seen{{3, 1}, {4, 2}}},
      {"a length past the reply", records({{3, 1, 10}, {4, 2, 0xFFFF}}, 1000, 22), Seen{{3, 1}, {4, 2}}},
  };
  for (Case& c : cases) {
    // The buffer is exactly as long as the reply, so the command's own data size marks where the
    // sent bytes end.
    CQ5_SD_QueryService_Cmd command(3, static_cast<DWORD>(c.reply.size()), true);
    setReply(command, c.reply);
    EXPECT_EQ(walk(command), c.expected) << c.what;
    EXPECT_FALSE(command.nextRecord()) << c.what;  // the walk ended and cleared the cursor
  }
}

TEST(Q5Replies, ServiceHeaderFields) {
  // A query with no room for a reply answers -1 for its header values, which is why those
  // accessors return a signed type.
  CQ5_SD_QueryService_Cmd empty(3, 0, true);
  EXPECT_EQ(empty.getRootVersion(), -1);
  EXPECT_EQ(empty.getRecordLength(), -1);
  EXPECT_EQ(empty.getServiceId(), -1);
  EXPECT_EQ(empty.getSpecificFieldsSize(), -1);
  EXPECT_FALSE(empty.nextRecord());

  // A root record (odd id: 10-byte header) of 39 bytes with a long-header total.
  Bytes root(39, 0);
  put16(root, 0, 3);
  put16(root, 2, 2);
  put16(root, 4, 39);
  // Differs from the 16-bit length of 39 on purpose: the long header reads its length from here
  // and the short one from offset 4, so the two commands disagree over the same bytes.
  put32(root, 6, 0x00FFFFFF);
  for (std::size_t i = 10; i < 39; ++i) root[i] = static_cast<BYTE>(i);
  CQ5_SD_QueryService_Cmd longHeader(3, 39, true);
  setReply(longHeader, root);
  EXPECT_EQ(longHeader.getRootVersion(), 2);
  EXPECT_EQ(longHeader.getRecordLength(), 0x00FFFFFF);  // 32 bits, never a negative "none"
  CQ5_SD_QueryService_Cmd shortHeader(3, 39, false);
  setReply(shortHeader, root);
  EXPECT_EQ(shortHeader.getRecordLength(), 39);
  // 39 - 10 = 29. The header of an odd id counts as 10 bytes even when the command was built for
  // the short form.
  EXPECT_EQ(shortHeader.getSpecificFieldsSize(), 29);
  EXPECT_EQ(Bytes(shortHeader.getSpecificFields().begin(), shortHeader.getSpecificFields().end()),
            Bytes(root.begin() + 10, root.end()));

  // A 32-bit total of all ones is a length, not -1.
  put32(root, 6, 0xFFFFFFFF);
  setReply(longHeader, root);
  // The return type has to be wider than 32 bits, or this length would be mistaken for the -1 that
  // means no reply.
  EXPECT_EQ(longHeader.getRecordLength(), 0xFFFFFFFFLL);

  // An even id has a 6-byte header; a declared length below the header gives
  // no fields, and the fields never reach past the reply.
  CQ5_SD_QueryService_Cmd service(4, 6, false);
  // The declared length is 0x40 = 64, so the size says 64 - 6 = 58. The reply ends right after the
  // header, though, so the span over the fields is empty; callers must take the span's own length
  // as the bound.
  setReply(service, hex("04 00 01 00 40 00"));
  EXPECT_EQ(service.getSpecificFieldsSize(), 58);
  EXPECT_TRUE(service.getSpecificFields().empty());
  setReply(service, hex("04 00 01 00 03 00"));
  // A length of 3 is below the 6-byte header and is held at 0 instead of going to -3.
  EXPECT_EQ(service.getSpecificFieldsSize(), 0);
}

TEST(CMemoryStreamBuf, StreamsAPrivateCopyAndSeeks) {
  Bytes image = counting(4096, 0);
  CMemoryStreamBuf buffer(image.data(), image.size());
  std::fill(image.begin(), image.end(), 0xEE);  // the stream keeps its own copy
  std::istream stream(&buffer);

  stream.seekg(0, std::ios::end);
  // Seeking to the end and asking for the position is the usual way to size a stream, so the
  // buffer has to support both.
  EXPECT_EQ(static_cast<long>(stream.tellg()), 4096);
  stream.seekg(0, std::ios::beg);

  Bytes read(2048);
  stream.read(reinterpret_cast<char*>(read.data()), 2048);
  EXPECT_EQ(read, counting(2048, 0));
  // The second read takes exactly the remaining 2048 bytes, which leaves the position at the end
  // for the peek below.
  stream.read(reinterpret_cast<char*>(read.data()), 2048);
  EXPECT_EQ(stream.gcount(), 2048);
  // The terminating zero after the copy is not part of the stream.
  EXPECT_EQ(stream.peek(), std::char_traits<char>::eof());

  // The peek at the end set the eof state, which is cleared before the stream is used again.
  stream.clear();
  stream.seekg(-1, std::ios::end);
  // The byte has to come out as 255. A plain signed char would give -1, which looks like the end
  // of the stream.
  EXPECT_EQ(stream.get(), 0xFF);  // byte 4095 of the original
  stream.clear();
  // One past the end is refused, and the clear above makes sure that the failure comes from this
  // seek.
  stream.seekg(1, std::ios::end);
  EXPECT_TRUE(stream.fail());

  // A null source gives an empty stream even with a size of 100, so the size must not be trusted
  // by itself.
  CMemoryStreamBuf none(nullptr, 100);
  std::istream empty(&none);
  EXPECT_EQ(empty.peek(), std::char_traits<char>::eof());
}

}  // namespace
