/*
 * Builds the private-area commands and reads their replies as 32-bit values. The configuration
 * command offers two views of one buffer: the transports take all 20 bytes through the base class,
 * while a secure session takes only the digest through the overridden accessors.
 */
#include "commands/Q5PRACommands.h"

#include "logger/Log.h"

namespace vorn {

namespace {

constexpr DWORD SIZE_FIELD = 4;

// The index counts 32-bit values, not bytes, so index 3 reads bytes 12-15. Through the
// CPrivateCommand reference getData is the base accessor, which names the whole data phase.
DWORD replyValue(const CPrivateCommand& command, DWORD index) {
  const BYTE* pData = command.getData();
  kav_assert(pData);
  return ReplyDword(command, 4 * index);
}

}  // namespace

DWORD CQ5_PRA_GetAreaParameters_Cmd::getTotalSectors() const { return replyValue(*this, 0); }

DWORD CQ5_PRA_GetAreaParameters_Cmd::getPrivateSectors() const { return replyValue(*this, 1); }

bool CQ5_PRA_GetAreaParameters_Cmd::isPrivateAreaOpen() const { return replyValue(*this, 2) != 0; }

DWORD CQ5_PRA_GetAreaParameters_Cmd::getLoginAttempts() const { return replyValue(*this, 3); }

DWORD CQ5_PRA_GetConfigurationBoundaries_Cmd::getBoundarySectors() const { return replyValue(*this, 0); }

CQ5_PRA_ConfigPrivateArea_Cmd::CQ5_PRA_ConfigPrivateArea_Cmd(BYTE lun, DWORD sectors, const BYTE* pPassword)
    : TWipedCommand(SIZE_FIELD + Q5_PRA_DIGEST_SIZE, CODE, DIRECTION_OUT, NO_LUN, Q5_PRA_CONFIG_TIMEOUT_MS) {
  kav_assert(pPassword != NULL);
  SetParam8(*this, 0, lun);
  PutData32(*this, 0, sectors);
  PutData(*this, SIZE_FIELD, pPassword, Q5_PRA_DIGEST_SIZE);
}

// The base getData is not virtual, so the static type decides: a CPrivateCommand reference gives
// byte 0, a CQ5PrivateCommand reference byte 4. Change it together with getDataSize, since 4 + 16
// must not pass the 20 bytes allocated.
BYTE* CQ5_PRA_ConfigPrivateArea_Cmd::getData() const { return CPrivateCommand::getData() + SIZE_FIELD; }

DWORD CQ5_PRA_ConfigPrivateArea_Cmd::getDataSize() const { return Q5_PRA_DIGEST_SIZE; }

CQ5_PRA_CalcClosestValidSize_Cmd::CQ5_PRA_CalcClosestValidSize_Cmd(BYTE lun, DWORD sectors, BYTE flag)
    : TQ5LunCommand(lun) {
  // Starts at byte 1 because the base constructor has already put the LUN in byte 0.
  SetParam32(*this, 1, sectors);
  SetParam8(*this, 5, flag);
}

DWORD CQ5_PRA_CalcClosestValidSize_Cmd::getClosestValidSize() const { return replyValue(*this, 0); }

CQ5_PRA_Open_Cmd::CQ5_PRA_Open_Cmd(BYTE lun, const BYTE* pPassword) : TWipedCommand(lun) {
  kav_assert(pPassword);
  PutData(*this, 0, pPassword, Q5_PRA_DIGEST_SIZE);
}

CQ5_PRA_ChangePassword_Cmd::CQ5_PRA_ChangePassword_Cmd(BYTE lun, const BYTE* pOldPassword,
                                                       const BYTE* pNewPassword)
    : TWipedCommand(lun) {
  kav_assert(pOldPassword);
  kav_assert(pNewPassword);
  // Both digests have the same size, so nothing here would notice them swapped.
  PutData(*this, 0, pOldPassword, Q5_PRA_DIGEST_SIZE);
  PutData(*this, Q5_PRA_DIGEST_SIZE, pNewPassword, Q5_PRA_DIGEST_SIZE);
}

}  // namespace vorn
