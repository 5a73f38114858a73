// Big numbers as the SDK stores them: bytes least significant first.
#pragma once

#include <cstddef>
#include <cryptopp/integer.h>
#include <windows.h>

namespace vorn {

// The non-negative number in `size` bytes (0 for none). May throw what Crypto++ throws.
CryptoPP::Integer DecodeNumber(const BYTE* bytes, std::size_t size);

// Writes all `size` bytes, zero-padded. A negative value or one that needs more
// bytes is refused (false) and `out` is left as it was.
bool EncodeNumber(const CryptoPP::Integer& value, BYTE* out, std::size_t size);

}  // namespace vorn
