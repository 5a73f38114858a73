// The platform family's trusted-host commands (TH). PC ids and passwords are
// 16 bytes, trusted-host ids 64; the commands wipe them when they go.
#pragma once

#include <windows.h>

#include "commands/Q5Commands.h"

namespace vorn {

inline constexpr DWORD Q5_TH_PC_ID_SIZE = 16;
inline constexpr DWORD Q5_TH_PASSWORD_SIZE = 16;
inline constexpr DWORD Q5_TH_TRUSTED_HOST_ID_SIZE = 64;

// 0xC0: creates a trusted-host id; 32 bytes out: the PC id, then the
// password.
class CQ5_TH_CreateTrustedHostID_Cmd
    : public TWipedCommand<TQ5LunCommand<0xC0, Q5_TH_PC_ID_SIZE + Q5_TH_PASSWORD_SIZE, DIRECTION_OUT>> {
 public:
  CQ5_TH_CreateTrustedHostID_Cmd(BYTE lun, const BYTE* pPC_ID, const BYTE* pPassword);
};

// 0xC1: the trusted-host id; 64 bytes in.
class CQ5_TH_GetTrustedHostID_Cmd
    : public TWipedCommand<TQ5LunCommand<0xC1, Q5_TH_TRUSTED_HOST_ID_SIZE, DIRECTION_IN>> {
 public:
  using TWipedCommand::TWipedCommand;

  // Null without a whole reply.
  const BYTE* getTrustedHostID() const { return ReplyBytes(*this, 0, Q5_TH_TRUSTED_HOST_ID_SIZE); }
};

// 0xC2: opens the private area as a trusted host; 80 bytes out: the PC id,
// then the trusted-host id.
class CQ5_TH_OpenPrivateArea_Cmd
    : public TWipedCommand<TQ5LunCommand<0xC2, Q5_TH_PC_ID_SIZE + Q5_TH_TRUSTED_HOST_ID_SIZE, DIRECTION_OUT>> {
 public:
  CQ5_TH_OpenPrivateArea_Cmd(BYTE lun, const BYTE* pPC_ID, const BYTE* pTrustedHostID);
};

}  // namespace vorn
