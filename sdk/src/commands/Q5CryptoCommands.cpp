/*
 * Builds the 3DES requests, with key and data in one outgoing phase, and the command that fetches
 * the processed bytes.
 */
#include "commands/Q5CryptoCommands.h"

#include <algorithm>

#include "logger/Log.h"

namespace vorn {

CQ5CE3DESDataCommand::CQ5CE3DESDataCommand(WORD code, WORD dataLength, const BYTE* pKey, const BYTE* pData)
    : TWipedCommand(dataLength, code, DIRECTION_OUT, NO_LUN, 0) {
  kav_assert(dataLength > Q5_CE_3DESEncryptDecryptData_KeyLength);
  kav_assert(pKey);
  SetParam16(*this, 0, dataLength);
  // Keeps the key copy inside a short buffer: a length of 10 takes 10 key bytes.
  const DWORD keyBytes = std::min<DWORD>(dataLength, Q5_CE_3DESEncryptDecryptData_KeyLength);
  PutData(*this, 0, pKey, keyBytes);
  // Below 24 the unsigned subtraction that follows would wrap; a length of 40 leaves 16 data
  // bytes.
  if (dataLength <= Q5_CE_3DESEncryptDecryptData_KeyLength) return;
  kav_assert(pData);
  PutData(*this, Q5_CE_3DESEncryptDecryptData_KeyLength, pData,
          dataLength - Q5_CE_3DESEncryptDecryptData_KeyLength);
}

CQ5_CE_3DES_GetEncrypedDecryptedData_Cmd::CQ5_CE_3DES_GetEncrypedDecryptedData_Cmd(WORD dataLength)
    : TWipedCommand(dataLength, CODE, DIRECTION_IN, NO_LUN, 0) {
  SetParam16(*this, 0, dataLength);
}

}  // namespace vorn
