// The platform family's auxiliary commands (AUX) and the sector write over
// HID.
#pragma once

#include <string>
#include <windows.h>

#include "commands/Q5Commands.h"

namespace vorn {

inline constexpr DWORD Q5_SECTOR_SIZE = 512;

// 0x100: makes the domain at `lun` report not ready, then ready.
using CQ5_AUX_ReadyNotReadyPulse_Cmd = TQ5LunCommand<0x100, 0, DIRECTION_NONE>;

// 0x101: the drive detaches and reattaches itself; 12 bytes out, three
// 32-bit values (delay, longest time away, flag). No status is awaited.
class CQ5AUXDetachAttachCmd : public TQ5Command<0x101, 12, DIRECTION_OUT> {
 public:
  CQ5AUXDetachAttachCmd(DWORD a, DWORD b, DWORD c);
};

// 0x102: the drive's last error; 512 bytes in.
class CQ5_AUX_GetErrorCode_Cmd : public TQ5Command<0x102, 512, DIRECTION_IN> {
 public:
  static constexpr DWORD TEXT_OFFSET = 4;

  // The 32-bit code at byte 0; 0 without a reply.
  DWORD getErrorCode() const { return ReplyDword(*this, 0); }
  // The zero-terminated text from byte 4, never past the reply; empty
  // without one.
  std::string getErrorText() const;
};

// 0x103: the firmware version text; 24 bytes in.
class CQ5_AUX_GetFwVersion_Cmd : public TQ5Command<0x103, 24, DIRECTION_IN> {
 public:
  // The reply as a version text: when its first byte is below '7' the
  // first 6 bytes, otherwise the first byte, a point and the next 7 bytes;
  // each cut at a zero. Empty without a reply.
  std::wstring getVersionText() const;
};

// 0x6A: writes one 512-byte sector over HID from the caller's buffer
// (borrowed, only read; a null buffer leaves the command without data phase,
// so it fails). Parameters: byte 0 the domain (LUN), 1-4 the sector number.
// One object walks a run of sectors: setDataBuffer borrows the next sector,
// setLBA moves the number.
class CQ5_WriteSectorHID_Cmd : public CQ5PrivateCommand {
 public:
  static constexpr WORD CODE = 0x6A;
  static constexpr DWORD SECTOR_BYTES = Q5_SECTOR_SIZE;

  CQ5_WriteSectorHID_Cmd(const BYTE* sector, DWORD sectorNumber, BYTE lun);

  void setLBA(DWORD sectorNumber) { SetParam32(*this, 1, sectorNumber); }
};

}  // namespace vorn
