/*
 * Copies the bytes once and exposes them as the whole get area, so reading and seeking only move
 * pointers within the copy.
 */
#include "commands/MemoryStreamBuf.h"

#include <cstring>

namespace vorn {

CMemoryStreamBuf::CMemoryStreamBuf(const void* address, std::size_t length)
    : m_bytes(address ? length + 1 : 1, 0) {
  if (address) std::memcpy(m_bytes.data(), address, length);
  char* begin = m_bytes.data();
  setg(begin, begin, begin + m_bytes.size() - 1);
}

CMemoryStreamBuf::int_type CMemoryStreamBuf::underflow() {
  // to_int_type keeps a 0xFF byte distinct from end of stream.
  return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
}

CMemoryStreamBuf::pos_type CMemoryStreamBuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                     std::ios_base::openmode which) {
  if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
  off_type base = 0;
  if (direction == std::ios_base::cur) base = gptr() - eback();
  if (direction == std::ios_base::end) base = egptr() - eback();
  const off_type target = base + offset;
  // A target equal to the length is accepted, which is what lets a seek to the end report the
  // size.
  if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
  setg(eback(), eback() + target, egptr());
  return pos_type(target);
}

CMemoryStreamBuf::pos_type CMemoryStreamBuf::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

}  // namespace vorn
