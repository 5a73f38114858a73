/*
 * Places id records, blocks and sector numbers in the twin commands. The id record ends at byte 14
 * and its block starts at 16, so the two bytes between keep the buffer's initial zeros.
 */
#include "commands/KAVTwinCommands.h"

namespace vorn {

CKAVSetUserPasswordCommand::CKAVSetUserPasswordCommand(const BYTE* idRecord, const BYTE* block) {
  PutData(*this, 0, idRecord, KAV_TWIN_ID_RECORD_SIZE);
  PutData(*this, KAV_TWIN_BLOCK_OFFSET, block, DATA_LENGTH - KAV_TWIN_BLOCK_OFFSET);
}

CKAVVerifyTwinIdCommand::CKAVVerifyTwinIdCommand(const BYTE* idRecord, const BYTE* block) {
  PutData(*this, 0, idRecord, KAV_TWIN_ID_RECORD_SIZE);
  PutData(*this, KAV_TWIN_BLOCK_OFFSET, block, KAV_TWIN_ID_SIZE);
}

CKAVTrustedSectorRdCommand::CKAVTrustedSectorRdCommand(DWORD sector, BYTE* buffer)
    : CKAVCommand(buffer, BorrowedLength(buffer, KAV_TRUSTED_SECTOR_SIZE), CODE, DIRECTION_IN, NO_LUN) {
  SetParam32(*this, 0, sector);
}

void CKAVTrustedSectorRdCommand::setSector(DWORD sector, BYTE* buffer) {
  // Buffer and sector change together, so one object can read several sectors in turn, each into
  // its own memory.
  setDataBuffer(buffer, BorrowedLength(buffer, KAV_TRUSTED_SECTOR_SIZE));
  SetParam32(*this, 0, sector);
}

CKAVHidStopAndSwapCommand::CKAVHidStopAndSwapCommand(DWORD a, DWORD b) {
  setNoStatus(true);
  PutData32(*this, 0, a);
  PutData32(*this, 4, b);
}

}  // namespace vorn
