// The platform family's CD domain commands (CD).
#pragma once

#include <windows.h>

#include "commands/Q5Commands.h"

namespace vorn {

inline constexpr DWORD Q5_CD_BLOCK_SIZE = 2048;

// 0x40: locks the CD domain of `lun` to an owner key; 128 bytes out: the
// 64-byte public modulus, then the 64-byte public exponent.
class CQ5CDLockCmd : public TQ5LunCommand<0x40, 2 * Q5_RSA_BLOCK_SIZE, DIRECTION_OUT> {
 public:
  CQ5CDLockCmd(BYTE lun, const BYTE* publicKeyModulus, const BYTE* publicKeyExponent);
};

// 0x41: unlocks the CD domain of `lun`.
using CQ5CDUnlockCmd = TQ5LunCommand<0x41, 0, DIRECTION_NONE>;

// 0x42: writes `count` 2048-byte blocks at `blockAddress` of the CD domain
// of `lun`; count x 2048 bytes out, filled by the caller. Parameters: byte 0
// LUN, 1-4 block address, 5-8 count (both big-endian).
class CQ5CDWriteBuffer : public CQ5PrivateCommand {
 public:
  static constexpr WORD CODE = 0x42;

  CQ5CDWriteBuffer(BYTE lun, DWORD blockAddress, DWORD count);

  // Rewrites parameter bytes 1-4, so that one object writes a whole image.
  void setLBA(DWORD blockAddress);
};

}  // namespace vorn
