// The older family's command classes: the 14-byte blocks and data they send,
// and how their accessors read replies, including short or lying ones.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <sstream>
#include <vector>

#include "CommandTestSupport.h"
#include "commands/KAVDeviceCommands.h"
#include "commands/KAVHiddenPageCommands.h"
#include "commands/KAVSecureSessionCommands.h"
#include "commands/KAVTokenCommands.h"
#include "commands/KAVTwinCommands.h"
#include "commands/VendorSCSICommands.h"

namespace {

using namespace vorn;
using Bytes = std::vector<BYTE>;

using cmdtest::counting;
using cmdtest::hex;

// The first argument is taken by value, so the shared records can be passed without being changed
// and calls can be nested.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The 14-byte block the pass-through sends for `command`.
Bytes blockOf(const CPrivateCommand& command) {
  // The private command holds just its code, parameters and data; the wrapper turns them into the
  // block. It is given the command's own data pointer, so it must not outlive the command.
  CKAVSCSICommand scsi(command.getData(), command.getDataSize(), command.getCode(), command.getDirection(),
                       command.getLun());
  scsi.setParams(command.getParams(), command.getParamsSize());
  return Bytes(scsi.getCdb(), scsi.getCdb() + scsi.getCdbSize());
}

Bytes dataOf(const CPrivateCommand& command) {
  return Bytes(command.getData(), command.getData() + command.getDataSize());
}

// Plays the drive's part by copying a reply into the command's buffer. The data size stays as it
// was, and bytes behind a shorter reply keep their earlier contents; tests of short replies call
// setDataSize themselves. It returns void because ASSERT_LE needs that, and a failed check leaves
// only this helper.
void setReply(CPrivateCommand& command, const Bytes& reply) {
  ASSERT_LE(reply.size(), command.getDataSize());
  std::copy(reply.begin(), reply.end(), command.getData());
}

// The records start at different byte values, so a field filled from the wrong source shows up in
// the comparison.
const Bytes kRecord = counting(16, 0x20);
const Bytes kIdRecord = counting(14, 0x60);
const Bytes kBlock64 = counting(64, 0x80);
const Bytes kKey = counting(24, 0xA0);

struct Layout {
  const char* name;
  // A factory and not a finished command, so that the command is built inside the loop under its
  // row's trace.
  std::function<std::unique_ptr<CPrivateCommand>()> make;
  const char* params;  // block bytes 1-9: code and the 7 parameter bytes
  BYTE direction;
  DWORD dataLength;
  Bytes data;  // the data phase's first bytes (the rest zero), for out commands
  bool noStatus = false;
};

// The arguments are captured by value, but a pointer is copied as a pointer: the buffer behind it
// has to live until the factory has run and its command is done. Argument types are deduced, which
// is why the rows spell out DWORD{...}, WORD{...} and BYTE{...}.
template <class T, class... Args>
std::function<std::unique_ptr<CPrivateCommand>()> make(Args... args) {
  return [=] { return std::make_unique<T>(args...); };
}

// A null with the pointer type the constructors take, for the rows that leave a record out.
const BYTE* none = nullptr;

TEST(KAVCommands, BlocksAndDataFollowTheLayouts) {
  // All zero, so the hidden page write expects 512 zero bytes. The read rows use it as a target
  // buffer and nothing is received into it.
  BYTE sector[512] = {};
  // Never sent, so its reply is still all zero, and so are the 16 bytes the set command copies
  // from it.
  const CKAVGetCurrFixConfigCommand current;
  // Codes and numbers are little-endian: code 0x130 reads 30 01, and 40000 = 0x9C40 reads 40 9C 00
  // 00. A missing record leaves its field zero and does not shorten the data. The random challenge
  // is the odd one: 63 of its 64 bytes are passed on and the last stays zero.
  const Layout layouts[] = {
      {"deposit params", make<CKAVGetDepositParamsCommand>(), "40 00 00 00 00 00 00 00 00", DIRECTION_IN, 20, {}},
      {"deposit configure", make<CKAVDepositConfigureCommand>(DWORD{0x0A}, kRecord.data()),
       "41 00 00 00 00 00 00 00 00", DIRECTION_OUT, 32, concat(hex("0A 00 00 00"), kRecord)},
      {"deposit configure without record", make<CKAVDepositConfigureCommand>(DWORD{3}, none),
       "41 00 00 00 00 00 00 00 00", DIRECTION_OUT, 32, hex("03 00 00 00")},
      {"deposit switch", make<CKAVDepositSwitchCommand>(kRecord.data()), "42 00 00 00 00 00 00 00 00", DIRECTION_OUT,
       16, kRecord},
      {"deposit switch without record", make<CKAVDepositSwitchCommand>(none), "42 00 00 00 00 00 00 00 00",
       DIRECTION_OUT, 16, {}},
      {"not ready pulse", make<CKAVNotRdyRdyPulseCommand>(), "43 00 00 00 00 00 00 00 00", DIRECTION_OUT, 0, {}},
      {"detach attach", make<CKAVUsbDetachAttachCommand>(DWORD{40}, DWORD{40000}, DWORD{1}),
       "48 00 00 00 00 00 00 00 00", DIRECTION_OUT, 12, hex("28 00 00 00 40 9C 00 00 01 00 00 00"), true},
      {"set fix config", make<CKAVSetKavFixConfigCommand>(current), "49 00 00 00 00 00 00 00 00", DIRECTION_OUT, 16,
       {}},
      {"get fix config", make<CKAVGetCurrFixConfigCommand>(), "4A 00 00 00 00 00 00 00 00", DIRECTION_IN, 16, {}},
      {"get params", make<CKAVGetParamsCommand>(), "00 01 00 00 00 00 00 00 00", DIRECTION_IN, 40, {}},
      {"get configuration", make<CKAVGetConfigurationCommand>(), "60 03 00 00 00 00 00 00 00", DIRECTION_IN, 32, {}},
      {"set configuration", make<CKAVSetConfigurationCommand>(DWORD{2}, DWORD{0x1234}), "61 03 00 00 00 00 00 00 00",
       DIRECTION_OUT, 8, hex("02 00 00 00 34 12 00 00")},
      {"K2 key", make<CKAVGetDeviceK2KeyCommand>(), "00 04 00 00 00 00 00 00 00", DIRECTION_IN, 16, {}},
      {"device info", make<CKavGetDeviceInfoCommand>(), "10 04 00 00 00 00 00 00 00", DIRECTION_IN, 12, {}},
      {"device geometry", make<CKAVGetDeviceGeometryCommand>(), "13 04 00 00 00 00 00 00 00", DIRECTION_IN, 28, {}},
      {"valid deposit size", make<CKAVCalcValidDepositSizeCommand>(DWORD{0x00123456}, BYTE{0}),
       "14 04 56 34 12 00 00 00 00", DIRECTION_IN, 4, {}},
      {"valid CD size", make<CKAVCalcValidCdSizeCommand>(DWORD{2048}, BYTE{1}), "15 04 00 08 00 00 01 00 00",
       DIRECTION_IN, 8, {}},
      {"next NOA delay", make<CKAVGetNextNoaDelayCommand>(), "22 04 00 00 00 00 00 00 00", DIRECTION_IN, 4, {}},
      {"hardware config", make<CKAVGetHwConfigCommand>(), "14 01 00 00 00 00 00 00 00", DIRECTION_IN, 8, {}},
      {"set user password", make<CKAVSetUserPasswordCommand>(kIdRecord.data(), kRecord.data()),
       "00 03 00 00 00 00 00 00 00", DIRECTION_OUT, 32, concat(concat(kIdRecord, hex("00 00")), kRecord)},
      {"get twin id", make<CKAVGetTwinIdCommand>(), "03 03 00 00 00 00 00 00 00", DIRECTION_IN, 64, {}},
      {"verify twin id", make<CKAVVerifyTwinIdCommand>(kIdRecord.data(), kBlock64.data()),
       "04 03 00 00 00 00 00 00 00", DIRECTION_OUT, 80, concat(concat(kIdRecord, hex("00 00")), kBlock64)},
      {"verify twin id without parts", make<CKAVVerifyTwinIdCommand>(none, none), "04 03 00 00 00 00 00 00 00",
       DIRECTION_OUT, 80, {}},
      {"trusted sector read", make<CKAVTrustedSectorRdCommand>(DWORD{0x01020304}, sector),
       "05 03 04 03 02 01 00 00 00", DIRECTION_IN, 512, {}},
      {"HID stop and swap", make<CKAVHidStopAndSwapCommand>(DWORD{40}, DWORD{4000}), "06 03 00 00 00 00 00 00 00",
       DIRECTION_OUT, 8, hex("28 00 00 00 A0 0F 00 00"), true},
      {"random number", make<CKAVGenRandomNumberCommand>(), "07 03 00 00 00 00 00 00 00", DIRECTION_IN, 64, {}},
      {"random twins session", make<CKAVInitRndTwinsSecSessionCommand>(), "52 03 00 00 00 00 00 00 00",
       DIRECTION_OUT, 0, {}},
      {"public key", make<CKAVGetPublicKeyCommand>(), "01 01 00 00 00 00 00 00 00", DIRECTION_IN, 64, {}},
      {"verify web public key", make<CKAVVerifyWebPublicKeyCommand>(kBlock64.data()), "02 01 00 00 00 00 00 00 00",
       DIRECTION_OUT, 64, kBlock64},
      {"set random challenge", make<CKAVSetRandomChallengeCommand>(kBlock64.data()), "03 01 00 00 00 00 00 00 00",
       DIRECTION_OUT, 64, Bytes(kBlock64.begin(), kBlock64.begin() + 63)},
      {"web random challenge", make<CKAVGetWebRandomChallengeCommand>(), "04 01 00 00 00 00 00 00 00", DIRECTION_IN,
       64, {}},
      {"gen random challenge", make<CKAVGenRandomChallengeCommand>(), "05 01 00 00 00 00 00 00 00", DIRECTION_IN, 64,
       {}},
      {"verify random challenge", make<CKAVVerifyRandomChallengeCommand>(kBlock64.data()),
       "06 01 00 00 00 00 00 00 00", DIRECTION_OUT, 64, kBlock64},
      {"set random number", make<CKAVSetRandomNumberCommand>(kBlock64.data()), "07 01 00 00 00 00 00 00 00",
       DIRECTION_OUT, 64, kBlock64},
      {"get random number", make<CKAVGetKavRandomNumberCommand>(), "08 01 00 00 00 00 00 00 00", DIRECTION_IN, 64,
       {}},
      {"terminate session", make<CKAVTerminateEncSessionCommand>(), "09 01 00 00 00 00 00 00 00", DIRECTION_OUT, 0,
       {}},
      {"vendor session", make<CKAVInitVendorSecSessionCommand>(), "B8 0B 00 00 00 00 00 00 00", DIRECTION_OUT, 0, {}},
      {"set vendor key", make<CKAVSetVendorKeyCommand>(kBlock64.data()), "50 03 00 00 00 00 00 00 00", DIRECTION_OUT,
       64, kBlock64},
      {"clear vendor key", make<CKAVClearVendorKeyCommand>(), "51 03 00 00 00 00 00 00 00", DIRECTION_OUT, 0, {}},
      {"token session", make<CKAVInitSecSessionEncTokCommand>(), "10 01 00 00 00 00 00 00 00", DIRECTION_OUT, 0, {}},
      {"encryption token", make<kav::CKAVEncryptionTokenCommand>(WORD{1}, WORD{0x0200}, kKey.data()),
       "16 01 01 00 00 02 00 00 00", DIRECTION_OUT, 536, kKey},
      {"read encryption token", make<kav::CKAVReadEncryptionTokenCommand>(WORD{0x0108}), "17 01 08 01 00 00 00 00 00",
       DIRECTION_IN, 512, {}},
      {"write hidden page", make<CKAVWriteHiddenPageCommand>(WORD{0x0102}, sector), "30 01 02 01 00 00 00 00 00",
       DIRECTION_OUT, 512, {}},
      {"read hidden page", make<CKAVReadHiddenPageCommand>(WORD{5}, DWORD{0xA1B2C3D4}, sector),
       "31 01 05 00 D4 C3 B2 A1 00", DIRECTION_IN, 512, {}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const auto command = layout.make();
    // One leading FF, nine bytes from the row and four zeros make up the 14 bytes.
    const Bytes expected = concat(concat(hex("FF"), hex(layout.params)), hex("00 00 00 00"));
    Bytes block = blockOf(*command);
    ASSERT_EQ(block.size(), 14u);
    // The four closing bytes are the same for all commands, so they are checked here and then
    // zeroed; the rows need not repeat them.
    EXPECT_EQ(Bytes(block.begin() + 10, block.end()), hex("54 4F 52 4D"));
    std::fill(block.begin() + 10, block.end(), 0);
    EXPECT_EQ(block, expected);
    EXPECT_EQ(command->getDirection(), layout.direction);
    EXPECT_EQ(command->getLun(), NO_LUN);
    EXPECT_EQ(command->getTimeout(), 0u);
    // Just two rows expect this to be set, the detach-attach and the stop-and-swap commands.
    EXPECT_EQ(command->isNoStatus(), layout.noStatus);
    // An assertion and not an expectation, because the comparison below relies on the length.
    ASSERT_EQ(command->getDataSize(), layout.dataLength);
    if (layout.direction == DIRECTION_OUT && layout.dataLength > 0) {
      Bytes data = layout.data;
      // Fills the row's leading bytes up with zeros to the declared length, so unused space in the
      // command must be zero as well. For the encryption token that is 24 key bytes and 512 zeros.
      data.resize(layout.dataLength);
      EXPECT_EQ(dataOf(*command), data);
    }
  }
}

TEST(KAVCommands, CalcValidCdSizeBlock) {
  // Compares one complete block, closing bytes included: 2048 = 0x800 becomes 00 08 00 00, and the
  // second argument follows in the next byte.
  const CKAVCalcValidCdSizeCommand command(2048, 1);
  EXPECT_EQ(blockOf(command), hex("FF 15 04 00 08 00 00 01 00 00 54 4F 52 4D"));
}

TEST(KAVCommands, DepositConfigureShortensBelowFirmware43) {
  const struct {
    const wchar_t* firmware;
    // The short form is the 4-byte number and the 16-byte record, 20 bytes; the long form has 12
    // more. Version 4.3 itself already gets the long one.
    DWORD length;
  } cases[] = {{L"4.2", 20}, {L"2.51", 20}, {L"4.3", 32}, {L"4.30", 32}, {L"5.0", 32}};
  for (const auto& c : cases) {
    CKAVDepositConfigureCommand command(1, kRecord.data());
    // The constructor sets up the long form, so this has to run before the command is sent to
    // older firmware.
    command.adaptToFirmware(CVersion(c.firmware));
    EXPECT_EQ(command.getDataSize(), c.length) << c.firmware;
  }
}

// The buffer is the 24-byte key followed by up to 512 bytes of chunk. setData puts the chunk
// behind the key and sets the data size to match: 24 + 100 = 124.
TEST(KAVCommands, EncryptionTokenChunks) {
  kav::CKAVEncryptionTokenCommand command(1, 512, kKey.data());
  const Bytes chunk = counting(100, 0x10);
  command.setData(chunk.data(), 100);
  EXPECT_EQ(command.getDataSize(), 124u);
  EXPECT_EQ(dataOf(command), concat(kKey, chunk));

  // The two words land in the first four parameter bytes, low byte first: 2 as 02 00 and 100 as 64
  // 00. The key and the chunk are not part of the block.
  command.setChunkParams(2, 100);
  EXPECT_EQ(blockOf(command), hex("FF 16 01 02 00 64 00 00 00 00 54 4F 52 4D"));

  // A chunk that does not fit changes nothing and writes nowhere.
  cmdtest::AssertLog asserts;
  const Bytes big(513, 0xEE);
  // One byte more than fits. The call has no return value, so the logged assertion is the only
  // sign of the refusal, and the earlier chunk stays ready to send.
  command.setData(big.data(), 513);
  EXPECT_EQ(asserts.expressions(), std::vector<std::wstring>{L"fResult"});
  EXPECT_EQ(command.getDataSize(), 124u);
  EXPECT_EQ(dataOf(command), concat(kKey, chunk));
  // The largest chunk fits exactly: 24 + 512 = 536.
  command.setData(big.data(), 512);
  EXPECT_EQ(command.getDataSize(), 536u);
}

TEST(KAVCommands, TrustedSectorReadIsRetargeted) {
  BYTE first[512] = {};
  BYTE second[512] = {};
  CKAVTrustedSectorRdCommand command(1, first);
  // The command works on the caller's buffer and keeps no copy, so that buffer must outlive the
  // command or be replaced through setSector, which changes the sector number and the target
  // together.
  EXPECT_EQ(command.getData(), first);
  command.setSector(9, second);
  EXPECT_EQ(command.getData(), second);
  EXPECT_EQ(command.getDataSize(), 512u);
  EXPECT_EQ(blockOf(command), hex("FF 05 03 09 00 00 00 00 00 00 54 4F 52 4D"));
  command.setSector(10, nullptr);  // nothing can move through a null buffer
  EXPECT_EQ(command.getDataSize(), 0u);
}

TEST(KAVReplies, WordsReadOnlyWhatTheReplyHolds) {
  CKAVGetDepositParamsCommand command;
  // Five little-endian words; 00 40 02 00 is 0x24000.
  setReply(command, hex("01 00 00 00  00 40 02 00  00 08 00 00  01 00 00 00  00 08 00 00"));
  EXPECT_EQ(command.getWord0(), 1u);
  EXPECT_EQ(command.getWord1(), 0x24000u);
  EXPECT_EQ(command.getWord2(), 0x800u);
  EXPECT_EQ(command.getWord3(), 1u);
  EXPECT_EQ(command.getWord4(), 0x800u);
  // Word 5 would take bytes 20 to 23. Reading 0 there keeps a short reply from exposing whatever
  // lies behind the buffer.
  EXPECT_EQ(command.getWord5(), 0u);  // beyond the 20-byte reply
  EXPECT_EQ(command.getWord7(), 0u);
  EXPECT_EQ(command.getReplyData(), command.getData());

  // Word 1 takes bytes 4 to 7 and just two of them are left, so it reads 0 and not a value made
  // from half a word.
  command.setDataSize(6);  // a word that only half arrived reads 0
  EXPECT_EQ(command.getWord1(), 0u);
}

TEST(KAVReplies, FixConfigurationFlagsPerLun) {
  CKAVGetCurrFixConfigCommand current;
  // The flags of LUN 0 are in word 2 (bytes 8-11) and those of LUN 1 in word 3 (bytes 12-15). The
  // value 2 is the write protection.
  setReply(current, hex("00 00 00 00  00 00 00 00  02 00 00 00  00 00 00 00"));
  EXPECT_TRUE(current.isLunWriteProtected(0));
  EXPECT_TRUE(current.isWriteProtected());
  EXPECT_FALSE(current.isLunWriteProtected(1));
  EXPECT_FALSE(current.isLunWriteProtected(2));  // no such word in the reply
  // Adding the two leading words to this number would wrap around in 32 bits to word 1, so the LUN
  // has to be checked before an offset is computed.
  EXPECT_FALSE(current.isLunWriteProtected(0xFFFFFFFF));

  // Starts from the flags the drive reported, so changing one LUN keeps the other's setting.
  CKAVSetKavFixConfigCommand set(current);
  EXPECT_EQ(set.getLunFlags(0), 2u);
  set.setLunFlags(1, 2);
  set.setLunFlags(0, 0);
  EXPECT_EQ(dataOf(set), hex("00 00 00 00  00 00 00 00  00 00 00 00  02 00 00 00"));

  // LUNs outside the two words are refused, whatever the number.
  cmdtest::AssertLog asserts;
  // 0x40000000 x 4 wraps to 0 in 32 bits and would hit LUN 0's word if the bound were tested on
  // the byte offset.
  for (DWORD lun : {DWORD{2}, DWORD{3}, DWORD{0x40000000}, DWORD{0xFFFFFFFF}}) {
    set.setLunFlags(lun, 0xFFFFFFFF);
    EXPECT_EQ(set.getLunFlags(lun), 0u) << lun;
  }
  EXPECT_EQ(dataOf(set), hex("00 00 00 00  00 00 00 00  00 00 00 00  02 00 00 00"));
  // Four LUNs, each refused once by the setter and once by the getter.
  EXPECT_EQ(asserts.expressions().size(), 8u);
}

TEST(KAVReplies, SerialNumberIsBoundedToItsField) {
  CKAVGetParamsCommand command;
  EXPECT_EQ(command.getSerialNumber(), "");
  // The field is bytes 24 to 39, so without a terminator it must stop after 16 characters.
  Bytes reply(40, 'S');  // no terminator: the field ends with the reply
  setReply(command, reply);
  EXPECT_EQ(command.getSerialNumber(), std::string(16, 'S'));
  // Byte 39 is the field's last one, and a zero there shortens the text to 15 characters.
  reply[24 + 15] = 0;
  setReply(command, reply);
  EXPECT_EQ(command.getSerialNumber(), std::string(15, 'S'));
  // With 30 bytes received, 30 - 24 = 6 characters of the field are left.
  command.setDataSize(30);
  EXPECT_EQ(command.getSerialNumber(), std::string(6, 'S'));
}

TEST(KAVReplies, ConfigurationAndHardwareFlags) {
  CKAVGetConfigurationCommand configuration;
  // Bytes 5 and 6 are read singly, as 07 and 09, and word 4 is zero, which means the CD is
  // protected.
  setReply(configuration, hex("01 00 00 00  00 07 09 00  00 00 00 00  00 10 00 00  00 00 00 00"));
  EXPECT_EQ(configuration.getMode(), 1u);
  EXPECT_EQ(configuration.getFlagByte5(), 7);
  EXPECT_EQ(configuration.getFlagByte6(), 9);
  EXPECT_EQ(configuration.getWord3(), 0x1000u);
  EXPECT_TRUE(configuration.isCdProtected());
  setReply(configuration, hex("01 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  01 00 00 00"));
  EXPECT_FALSE(configuration.isCdProtected());
  // A missing word reads as 0 elsewhere, and here 0 would mean protected. The accessor therefore
  // has to tell a word that did not arrive from one that is zero.
  configuration.setDataSize(16);  // word 4 did not arrive: not known to be protected
  EXPECT_FALSE(configuration.isCdProtected());

  const struct {
    DWORD word1;
    // Either bit 8 or bit 16 of word 1 sets the flag. The last case has nearly all the other bits
    // set and must still give false.
    bool flag;
  } cases[] = {{0, false}, {1u << 8, true}, {1u << 16, true}, {0xFEFEFEFF & ~(1u << 8 | 1u << 16), false}};
  for (const auto& c : cases) {
    CKAVGetHwConfigCommand hw;
    Bytes reply(8, 0);
    // Word 1 is laid out low byte first in bytes 4 to 7, so bit 8 becomes a 1 in byte 5 and bit 16
    // a 1 in byte 6.
    for (int i = 0; i < 4; ++i) reply[4 + i] = static_cast<BYTE>(c.word1 >> (8 * i));
    setReply(hw, reply);
    EXPECT_EQ(hw.getHwFlag(), c.flag) << std::hex << c.word1;
  }
}

TEST(KAVReplies, RoundedSizes) {
  CKAVCalcValidCdSizeCommand cd(2048, 1);
  // The reply's size, 0x900 = 2304, differs from the 2048 asked for, so an accessor that returned
  // the request would be noticed.
  setReply(cd, hex("00 09 00 00  05 00 00 00"));
  EXPECT_EQ(cd.getRoundedSize(), 0x900u);
  EXPECT_EQ(cd.getWord1(), 5u);
}

}  // namespace
