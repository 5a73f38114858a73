// The platform family's private-area commands (PRA). Passwords are 16-byte
// digests; the commands that carry them wipe them when they go.
#pragma once

#include <windows.h>

#include "commands/Q5Commands.h"

namespace vorn {

inline constexpr DWORD Q5_PRA_DIGEST_SIZE = 16;
inline constexpr DWORD Q5_PRA_CONFIG_TIMEOUT_MS = 50000;

// Reply accessors of this group log the failed check "pData" when the
// command has no data and then read 0.

// 0xA0: the area parameters of the domain at `lun`; 16 bytes in, four
// 32-bit values.
class CQ5_PRA_GetAreaParameters_Cmd : public TQ5LunCommand<0xA0, 16, DIRECTION_IN> {
 public:
  using TQ5LunCommand::TQ5LunCommand;

  DWORD getTotalSectors() const;    // of the whole domain
  DWORD getPrivateSectors() const;  // 0: no private area
  bool isPrivateAreaOpen() const;   // logged in
  DWORD getLoginAttempts() const;   // handed on unchanged
};

// 0xA1: the private area's size boundary; 4 bytes in.
class CQ5_PRA_GetConfigurationBoundaries_Cmd : public TQ5LunCommand<0xA1, 4, DIRECTION_IN> {
 public:
  using TQ5LunCommand::TQ5LunCommand;

  DWORD getBoundarySectors() const;
};

// 0xA2: configures the private area; 20 bytes out, 50 s time-out: bytes 0-3
// its size in sectors, 4-19 the password digest. A secure session protects
// the digest only: getData and getDataSize name data bytes 4-19.
class CQ5_PRA_ConfigPrivateArea_Cmd : public TWipedCommand<CQ5PrivateCommand> {
 public:
  static constexpr WORD CODE = 0xA2;

  CQ5_PRA_ConfigPrivateArea_Cmd(BYTE lun, DWORD sectors, const BYTE* pPassword);

  BYTE* getData() const override;
  DWORD getDataSize() const override;
};

// 0xA3: the valid private-area size nearest to `sectors`; 4 bytes in.
// Parameters: byte 0 LUN, 1-4 sectors, 5 the caller's flag.
class CQ5_PRA_CalcClosestValidSize_Cmd : public TQ5LunCommand<0xA3, 4, DIRECTION_IN> {
 public:
  CQ5_PRA_CalcClosestValidSize_Cmd(BYTE lun, DWORD sectors, BYTE flag);

  DWORD getClosestValidSize() const;
};

// 0xA4: opens the private area; 16 bytes out, the password digest.
class CQ5_PRA_Open_Cmd : public TWipedCommand<TQ5LunCommand<0xA4, Q5_PRA_DIGEST_SIZE, DIRECTION_OUT>> {
 public:
  CQ5_PRA_Open_Cmd(BYTE lun, const BYTE* pPassword);
};

// 0xA5: closes the private area.
using CQ5_PRA_Close_Cmd = TQ5LunCommand<0xA5, 0, DIRECTION_NONE>;

// 0xA6: changes the password; 32 bytes out: the old digest, then the new.
class CQ5_PRA_ChangePassword_Cmd
    : public TWipedCommand<TQ5LunCommand<0xA6, 2 * Q5_PRA_DIGEST_SIZE, DIRECTION_OUT>> {
 public:
  CQ5_PRA_ChangePassword_Cmd(BYTE lun, const BYTE* pOldPassword, const BYTE* pNewPassword);
};

// 0xA7: turns a whole-domain private area public; 16 bytes out, the
// caller's block.
using CMakeSecuredDiskPublic = TWipedCommand<TQ5LunBlockCommand<0xA7, 16>>;

}  // namespace vorn
