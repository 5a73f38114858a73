/*
 * Lays out the token command, with operation and chunk length as parameters and the key ahead of
 * the chunk in the data.
 */
#include "commands/KAVTokenCommands.h"

#include "logger/Log.h"

namespace vorn::kav {

CKAVEncryptionTokenCommand::CKAVEncryptionTokenCommand(WORD operation, WORD length, const BYTE* key) {
  setChunkParams(operation, length);
  PutData(*this, 0, key, KAV_TOKEN_KEY_SIZE);
}

void CKAVEncryptionTokenCommand::setChunkParams(WORD operation, WORD length) {
  SetParam16(*this, 0, operation);
  SetParam16(*this, 2, length);
}

void CKAVEncryptionTokenCommand::setData(const BYTE* chunk, DWORD length) {
  // A 100-byte chunk makes 124 data bytes; the length parameter is not updated here.
  const bool fResult = length <= KAV_TOKEN_CHUNK_SIZE && setDataSize(length + KAV_TOKEN_KEY_SIZE);
  kav_assert(fResult);
  if (fResult) PutData(*this, KAV_TOKEN_KEY_SIZE, chunk, length);
}

}  // namespace vorn::kav
