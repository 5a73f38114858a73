/*
 * Builds the CD domain commands: the lock command copies the owner key, while the write command
 * starts with a zeroed buffer that its caller fills.
 */
#include "commands/Q5CDCommands.h"

#include "logger/Log.h"

namespace vorn {

CQ5CDLockCmd::CQ5CDLockCmd(BYTE lun, const BYTE* publicKeyModulus, const BYTE* publicKeyExponent)
    : TQ5LunCommand(lun) {
  kav_assert(publicKeyModulus != NULL);
  kav_assert(publicKeyExponent!= NULL);
  PutData(*this, 0, publicKeyModulus, Q5_RSA_BLOCK_SIZE);
  PutData(*this, Q5_RSA_BLOCK_SIZE, publicKeyExponent, Q5_RSA_BLOCK_SIZE);
}

CQ5CDWriteBuffer::CQ5CDWriteBuffer(BYTE lun, DWORD blockAddress, DWORD count)
    : CQ5PrivateCommand(count * Q5_CD_BLOCK_SIZE, CODE, DIRECTION_OUT, NO_LUN, 0) {
  SetParam8(*this, 0, lun);
  setLBA(blockAddress);
  SetParamBigEndian32(*this, 5, count);
}

// Only the address moves; the count and the buffer size stay as constructed, so each run sends the
// same number of blocks.
void CQ5CDWriteBuffer::setLBA(DWORD blockAddress) { SetParamBigEndian32(*this, 1, blockAddress); }

}  // namespace vorn
