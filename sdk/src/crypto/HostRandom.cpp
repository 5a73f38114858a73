#include "crypto/HostRandom.h"

#include <cryptopp/osrng.h>
#include <exception>

namespace vorn {

CryptoPP::RandomNumberGenerator& HostRandomPool() {
  // Not thread-safe itself, hence one per thread.
  thread_local CryptoPP::AutoSeededRandomPool pool(false, 32);
  return pool;
}

bool HostRandomBytes(BYTE* out, std::size_t size) noexcept {
  try {
    HostRandomPool().GenerateBlock(out, size);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace vorn
