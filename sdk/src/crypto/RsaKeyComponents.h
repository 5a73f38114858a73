// The numbers of an RSA key, and the 160-byte private key blob (the CRT form):
//
//   offset   0  p      offset  64  u = q^-1 mod p     offset 128  dq = d mod (q - 1)
//   offset  32  q      offset  96  dp = d mod (p - 1)
//
// each a non-negative number in a 32-byte slot, least significant byte first,
// zero-padded. Not thread-safe; the numbers are wiped when freed (Crypto++ keeps
// an Integer's words in memory that it clears before freeing).
#pragma once

#include <array>
#include <cryptopp/integer.h>
#include <windows.h>

#include "crypto/ByteBuffer.h"

namespace vorn {

class CRsaKeyComponents {
 public:
  enum Index : unsigned { E, N, D, P, Q, DP, DQ, U, COUNT };

  static constexpr DWORD BLOB_SIZE = 160;
  static constexpr DWORD BLOB_SLOT_SIZE = 32;

  const CryptoPP::Integer& get(Index index) const { return m_components[index]; }
  void set(Index index, const CryptoPP::Integer& value) { m_components[index] = value; }

  // Reads `size` bytes, least significant first (any length; 0 gives 0).
  void importComponent(Index index, const BYTE* bytes, DWORD size);
  // Writes the component's significant bytes, least significant first, and sets
  // the view's count to their number. The view's count on entry is its room: a
  // component that needs more is refused (false) and the view is left as it was.
  bool exportComponent(Index index, CByteBuffer& view) const;

  // Reads p, q, u, dp and dq from their slots.
  void importBlob(const BYTE* blob);
  // Clears all 160 bytes, then writes p, q, u, dp and dq into their slots; a
  // component that does not fit its slot is refused (false, the blob left cleared).
  bool exportBlob(BYTE* blob) const;

 private:
  std::array<CryptoPP::Integer, COUNT> m_components;
};

}  // namespace vorn
