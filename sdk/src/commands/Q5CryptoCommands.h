// The platform family's crypto-engine commands (CE): 3DES with a 24-byte key
// sent in front of the data, and the drive's random numbers.
#pragma once

#include <windows.h>

#include "commands/Q5Commands.h"

namespace vorn {

inline constexpr DWORD Q5_CE_3DESEncryptDecryptData_KeyLength = 24;
inline constexpr DWORD Q5_CE_RANDOM_NUMBER_SIZE = 64;

// The layout of 0xE0 and 0x123: `dataLength` bytes out (16-bit), bytes 0-23
// the key, then dataLength - 24 bytes of data; parameters bytes 0-1 the
// length. A length of 24 or less fails the consistency check: only the key
// bytes that fit are sent, and no data. The key is wiped with the command.
class CQ5CE3DESDataCommand : public TWipedCommand<CQ5PrivateCommand> {
 protected:
  CQ5CE3DESDataCommand(WORD code, WORD dataLength, const BYTE* pKey, const BYTE* pData);
};

// 0xE0: encrypts.
class CQ5_CE_3DESEncryptData_Cmd : public CQ5CE3DESDataCommand {
 public:
  static constexpr WORD CODE = 0xE0;

  CQ5_CE_3DESEncryptData_Cmd(WORD dataLength, const BYTE* pKey, const BYTE* pData)
      : CQ5CE3DESDataCommand(CODE, dataLength, pKey, pData) {}
};

// 0x123: decrypts.
class CQ5_CE_3DESDecryptData_Cmd : public CQ5CE3DESDataCommand {
 public:
  static constexpr WORD CODE = 0x123;

  CQ5_CE_3DESDecryptData_Cmd(WORD dataLength, const BYTE* pKey, const BYTE* pData)
      : CQ5CE3DESDataCommand(CODE, dataLength, pKey, pData) {}
};

// 0xE1: the processed data, `dataLength` bytes in. Parameters: bytes 0-1
// the length.
class CQ5_CE_3DES_GetEncrypedDecryptedData_Cmd : public TWipedCommand<CQ5PrivateCommand> {
 public:
  static constexpr WORD CODE = 0xE1;

  explicit CQ5_CE_3DES_GetEncrypedDecryptedData_Cmd(WORD dataLength);

  // Null without a reply.
  const BYTE* getProcessedData() const { return ReplyBytes(*this, 0, CPrivateCommand::getDataSize()); }
};

// 0xE2: 64 random bytes in.
class CQ5_CE_GenerateRandomNumber_Cmd : public TQ5Command<0xE2, Q5_CE_RANDOM_NUMBER_SIZE, DIRECTION_IN> {
 public:
  // Null without a whole reply.
  const BYTE* getRandomNumber() const { return ReplyBytes(*this, 0, Q5_CE_RANDOM_NUMBER_SIZE); }
};

}  // namespace vorn
