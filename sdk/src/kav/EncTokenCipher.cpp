/*
 * Derives an AES key from a drive's serial number and uses it to seal and open fixed-size tokens.
 */
#include "kav/EncTokenCipher.h"

#include <algorithm>

#include "vorn/WideToNarrow.h"

namespace vorn::kav {

namespace {

constexpr std::size_t SERIAL_BYTES = CRijndeal::KEY_SIZE;

}  // namespace

CEncTokenCipher::KeyBuffer::KeyBuffer(const std::wstring& serial) : TSecureArray{} {
  TSecureVector<char> narrow;
  {
    std::string text = WideToNarrow(serial, CP_ACP);
    narrow.assign(text.begin(), text.end());
    // The string does not clear its memory when freed, so the narrow serial is wiped by hand.
    SecureWipe(text.data(), text.size());
  }
  // Four copies of the serial's first 16 bytes; the cipher takes the first.
  const std::size_t length = std::min(narrow.size(), SERIAL_BYTES);
  for (std::size_t copy = 0; copy < KEY_BUFFER_SIZE / SERIAL_BYTES; ++copy)
    std::copy_n(narrow.begin(), length, begin() + copy * SERIAL_BYTES);
}

// m_key is declared before m_cipher and is therefore filled when the cipher reads it.
CEncTokenCipher::CEncTokenCipher(const std::wstring& serial) : m_key(serial), m_cipher(m_key.data()) {}

CEncTokenCipher::Token CEncTokenCipher::seal(const BYTE* token) const {
  Token stored{};
  // Covers three 16-byte blocks; the last 15 bytes keep the zeros from Token{}.
  m_cipher.encrypt(token, stored.data(), CIPHERED_SIZE);
  return stored;
}

CEncTokenCipher::Token CEncTokenCipher::open(const BYTE* stored) const {
  Token token{};
  m_cipher.decrypt(stored, token.data(), CIPHERED_SIZE);
  return token;
}

}  // namespace vorn::kav
