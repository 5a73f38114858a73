// The older family's pairing (twin) commands. Id records are 14 bytes,
// twin ids 64; the commands that carry them or a password wipe them when
// they go.
#pragma once

#include <windows.h>

#include "commands/KAVCommands.h"

namespace vorn {

inline constexpr DWORD KAV_TWIN_ID_RECORD_SIZE = 14;
inline constexpr DWORD KAV_TWIN_ID_SIZE = 64;
inline constexpr DWORD KAV_TWIN_BLOCK_OFFSET = 16;
inline constexpr DWORD KAV_TRUSTED_SECTOR_SIZE = 512;

// 0x300: sets the user password; 32 bytes out: bytes 0-13 the id record,
// 14-15 zero, 16-31 the 16-byte block.
class CKAVSetUserPasswordCommand : public TWipedCommand<TKAVCommand<0x300, 32, DIRECTION_OUT>> {
 public:
  CKAVSetUserPasswordCommand(const BYTE* idRecord, const BYTE* block);
};

// 0x303: the 64-byte twin id in.
using CKAVGetTwinIdCommand = TWipedCommand<TKAVCommand<0x303, KAV_TWIN_ID_SIZE, DIRECTION_IN>>;

// 0x304: verifies a twin id; 80 bytes out: bytes 0-13 the id record, 14-15
// zero, 16-79 the 64-byte block; absent parts stay zero.
class CKAVVerifyTwinIdCommand : public TWipedCommand<TKAVCommand<0x304, 80, DIRECTION_OUT>> {
 public:
  CKAVVerifyTwinIdCommand(const BYTE* idRecord, const BYTE* block);
};

// 0x305: reads a trusted sector into the caller's 512-byte buffer
// (borrowed; a null buffer leaves the command without data phase, so it
// fails). Parameters: bytes 0-3 the sector.
class CKAVTrustedSectorRdCommand : public CKAVCommand {
 public:
  static constexpr WORD CODE = 0x305;

  CKAVTrustedSectorRdCommand(DWORD sector, BYTE* buffer);

  // Re-targets this object at another sector and buffer.
  void setSector(DWORD sector, BYTE* buffer);
};

// 0x306: the drive stops its HID side and swaps configuration; 8 bytes out,
// two 32-bit values. No status is awaited.
class CKAVHidStopAndSwapCommand : public TKAVCommand<0x306, 8, DIRECTION_OUT> {
 public:
  CKAVHidStopAndSwapCommand(DWORD a, DWORD b);
};

// 0x307: 64 random bytes in.
using CKAVGenRandomNumberCommand = TKAVCommand<0x307, 64, DIRECTION_IN>;

// 0x352: opens the random twins secure session.
using CKAVInitRndTwinsSecSessionCommand = TKAVNoDataCommand<0x352>;

}  // namespace vorn
