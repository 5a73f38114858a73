/*
 * Clears memory through explicit_bzero, because a compiler may drop a plain memset of memory that
 * is not read again.
 */
#include "vorn/SecureBuffer.h"

#include <cstring>

namespace vorn {

void SecureWipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

}  // namespace vorn
