/*
 * Converts between Crypto++ integers and byte arrays, least significant byte first.
 */
#include "crypto/NumberBytes.h"

namespace vorn {

CryptoPP::Integer DecodeNumber(const BYTE* bytes, std::size_t size) {
  if (size == 0) return CryptoPP::Integer::Zero();
  return CryptoPP::Integer(bytes, size, CryptoPP::Integer::UNSIGNED, CryptoPP::LITTLE_ENDIAN_ORDER);
}

bool EncodeNumber(const CryptoPP::Integer& value, BYTE* out, std::size_t size) {
  if (value.IsNegative() || value.ByteCount() > size) return false;
  // GetByte answers 0 above the number's top byte, which pads: 258 in four bytes becomes 2, 1, 0,
  // 0.
  for (std::size_t i = 0; i < size; ++i) out[i] = value.GetByte(i);
  return true;
}

}  // namespace vorn
