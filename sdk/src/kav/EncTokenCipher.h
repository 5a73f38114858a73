// The cipher of the older family's encrypted tokens.
#pragma once

#include <string>
#include <windows.h>

#include "crypto/Rijndeal.h"
#include "vorn/SecureBuffer.h"

namespace vorn::kav {

// AES-128 keyed with the drive's serial number: its first 16 bytes in 8-bit
// characters (a shorter serial is zero-padded). A stored token is the
// token's first 48 bytes in ECB followed by 15 zeros; programs on the drive
// share that form. The key is wiped with the object. Nothing blocks; one
// object per operation.
class CEncTokenCipher {
 public:
  static constexpr DWORD TOKEN_SIZE = 63;
  static constexpr DWORD CIPHERED_SIZE = 48;
  using Token = TSecureArray<BYTE, TOKEN_SIZE>;

  explicit CEncTokenCipher(const std::wstring& serial);

  // `token`: TOKEN_SIZE bytes.
  Token seal(const BYTE* token) const;
  // The first 48 bytes of `stored` deciphered, the rest zero.
  Token open(const BYTE* stored) const;

 private:
  static constexpr DWORD KEY_BUFFER_SIZE = 64;

  struct KeyBuffer : TSecureArray<BYTE, KEY_BUFFER_SIZE> {
    explicit KeyBuffer(const std::wstring& serial);
  };

  KeyBuffer m_key;
  CRijndeal m_cipher;
};

}  // namespace vorn::kav
