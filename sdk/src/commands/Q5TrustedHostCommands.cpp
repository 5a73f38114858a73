/*
 * Fills the outgoing buffers of the two commands that send a PC id, with the password or
 * trusted-host id directly behind it.
 */
#include "commands/Q5TrustedHostCommands.h"

#include "logger/Log.h"

namespace vorn {

CQ5_TH_CreateTrustedHostID_Cmd::CQ5_TH_CreateTrustedHostID_Cmd(BYTE lun, const BYTE* pPC_ID, const BYTE* pPassword)
    : TWipedCommand(lun) {
  kav_assert(pPC_ID);
  kav_assert(pPassword);
  PutData(*this, 0, pPC_ID, Q5_TH_PC_ID_SIZE);
  PutData(*this, Q5_TH_PC_ID_SIZE, pPassword, Q5_TH_PASSWORD_SIZE);
}

CQ5_TH_OpenPrivateArea_Cmd::CQ5_TH_OpenPrivateArea_Cmd(BYTE lun, const BYTE* pPC_ID, const BYTE* pTrustedHostID)
    : TWipedCommand(lun) {
  kav_assert(pPC_ID);
  kav_assert(pTrustedHostID);
  PutData(*this, 0, pPC_ID, Q5_TH_PC_ID_SIZE);
  // The same two constants set the data length in the class's template arguments, so 16 + 64 bytes
  // fill it exactly.
  PutData(*this, Q5_TH_PC_ID_SIZE, pTrustedHostID, Q5_TH_TRUSTED_HOST_ID_SIZE);
}

}  // namespace vorn
