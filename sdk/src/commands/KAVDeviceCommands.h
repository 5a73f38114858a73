// The older family's deposit, configuration and device-information
// commands.
#pragma once

#include <string>
#include <windows.h>

#include "commands/KAVCommands.h"
#include "vorn/Version.h"

namespace vorn {

inline constexpr DWORD KAV_DEPOSIT_RECORD_SIZE = 16;
inline constexpr DWORD KAV_SERIAL_NUMBER_SIZE = 16;

// 0x040: deposit parameters, 20 bytes in: word 1 total sectors, word 2
// deposit sectors, word 3 logged in, word 4 deposit unit.
using CKAVGetDepositParamsCommand = TKAVCommand<0x040, 20, DIRECTION_IN>;

// 0x041: configures the deposit; 32 bytes out: bytes 0-3 the unit count,
// 4-19 the record (zeros without one). The record is wiped with the command.
class CKAVDepositConfigureCommand : public TWipedCommand<TKAVCommand<0x041, 32, DIRECTION_OUT>> {
 public:
  static constexpr DWORD SHORT_LENGTH = 20;

  CKAVDepositConfigureCommand(DWORD units, const BYTE* record);

  // Below firmware 4.3 the data phase is the first 20 bytes.
  void adaptToFirmware(const CVersion& firmware);
};

// 0x042: switches between the deposit and the public side; 16 bytes out,
// the record (zeros without one), wiped with the command.
using CKAVDepositSwitchCommand = TWipedCommand<TKAVBlockCommand<0x042, KAV_DEPOSIT_RECORD_SIZE>>;

// 0x043: makes the drive report not ready, then ready.
using CKAVNotRdyRdyPulseCommand = TKAVNoDataCommand<0x043>;

// 0x048: the drive detaches and reattaches itself; 12 bytes out, three
// 32-bit values. No status is awaited.
class CKAVUsbDetachAttachCommand : public TKAVCommand<0x048, 12, DIRECTION_OUT> {
 public:
  CKAVUsbDetachAttachCommand(DWORD a, DWORD b, DWORD c);
};

// 0x04A: the fixed configuration, 16 bytes in: word n + 2 is the flag word
// of LUN n (LUNs 0 and 1); bit 1 is write protection.
class CKAVGetCurrFixConfigCommand : public TKAVCommand<0x04A, 16, DIRECTION_IN> {
 public:
  static constexpr DWORD LUN_COUNT = 2;
  static constexpr DWORD WRITE_PROTECTED = 0x2;

  // False for a LUN outside the reply.
  bool isLunWriteProtected(DWORD lun) const;
  bool isWriteProtected() const { return isLunWriteProtected(0); }
};

// 0x049: sets the fixed configuration; 16 bytes out, a copy of a reply of
// CKAVGetCurrFixConfigCommand edited LUN by LUN.
class CKAVSetKavFixConfigCommand : public TKAVCommand<0x049, 16, DIRECTION_OUT> {
 public:
  explicit CKAVSetKavFixConfigCommand(const CKAVGetCurrFixConfigCommand& current);

  // The flag word of LUN `lun` (0 or 1). Another LUN fails the consistency
  // check: the getter reads 0, the setter changes nothing.
  DWORD getLunFlags(DWORD lun) const;
  void setLunFlags(DWORD lun, DWORD flags);
};

// 0x100: device parameters, 40 bytes in; the serial number from byte 24.
class CKAVGetParamsCommand : public TKAVCommand<0x100, 40, DIRECTION_IN> {
 public:
  static constexpr DWORD SERIAL_OFFSET = 24;

  // At most 16 characters, cut at a zero; empty without a reply.
  std::string getSerialNumber() const;
};

// 0x360: the configuration, 32 bytes in: word 0 the mode (1 a CD beside the
// deposit, 2 a CD without deposit, 3 removable only), bytes 5 and 6 flags
// that permit configuration changes; word 4 is 0 while a vendor key
// protects the CD.
class CKAVGetConfigurationCommand : public TKAVCommand<0x360, 32, DIRECTION_IN> {
 public:
  // The first firmware that has the command.
  static constexpr double FIRST_FIRMWARE = 4.3;
  enum Mode : DWORD { MODE_CD_AND_DEPOSIT = 1, MODE_CD = 2, MODE_REMOVABLE = 3 };

  DWORD getMode() const { return getWord0(); }
  BYTE getFlagByte5() const { return ReplyByte(*this, 5); }
  BYTE getFlagByte6() const { return ReplyByte(*this, 6); }
  // False without a reply.
  bool isCdProtected() const;
};

// 0x361: sets the configuration; 8 bytes out: the mode, then the value.
class CKAVSetConfigurationCommand : public TKAVCommand<0x361, 8, DIRECTION_OUT> {
 public:
  CKAVSetConfigurationCommand(DWORD mode, DWORD value);
};

// 0x400: the drive's K2 key, 16 bytes in, wiped with the command.
using CKAVGetDeviceK2KeyCommand = TWipedCommand<TKAVCommand<0x400, 16, DIRECTION_IN>>;

// 0x410: device information, words 0-2.
using CKavGetDeviceInfoCommand = TKAVCommand<0x410, 12, DIRECTION_IN>;

// 0x413: device geometry, words 0-6.
using CKAVGetDeviceGeometryCommand = TKAVCommand<0x413, 28, DIRECTION_IN>;

// The rounding queries: parameters bytes 0-3 the sector count, 4 the flag;
// word 0 of the reply is the rounded size in sectors.
class CKAVRoundedSizeCommand : public CKAVCommand {
 public:
  DWORD getRoundedSize() const { return getWord0(); }

 protected:
  CKAVRoundedSizeCommand(DWORD dataLength, WORD code, DWORD sectors, BYTE flag);
};

// 0x414: the valid deposit size nearest to `sectors`; 4 bytes in.
class CKAVCalcValidDepositSizeCommand : public CKAVRoundedSizeCommand {
 public:
  static constexpr WORD CODE = 0x414;

  CKAVCalcValidDepositSizeCommand(DWORD sectors, BYTE flag) : CKAVRoundedSizeCommand(4, CODE, sectors, flag) {}
};

// 0x415: the valid CD size nearest to `sectors`; 8 bytes in (word 1 as the
// CD service reads it).
class CKAVCalcValidCdSizeCommand : public CKAVRoundedSizeCommand {
 public:
  static constexpr WORD CODE = 0x415;

  CKAVCalcValidCdSizeCommand(DWORD sectors, BYTE flag) : CKAVRoundedSizeCommand(8, CODE, sectors, flag) {}
};

// 0x422: word 0, the next no-access delay.
using CKAVGetNextNoaDelayCommand = TKAVCommand<0x422, 4, DIRECTION_IN>;

// 0x114: the hardware configuration, 8 bytes in.
class CKAVGetHwConfigCommand : public TKAVCommand<0x114, 8, DIRECTION_IN> {
 public:
  // Bit 8 or bit 16 of word 1.
  bool getHwFlag() const;
};

}  // namespace vorn
