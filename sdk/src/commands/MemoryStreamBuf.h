// An input stream buffer over a private copy of a byte range, so that an
// image held in memory is read through the same stream path as an image
// file.
#pragma once

#include <cstddef>
#include <streambuf>
#include <vector>

namespace vorn {

// The stream holds exactly the copied bytes (a terminating zero follows the
// copy but is not part of the stream). It can be read and repositioned
// (seeking to the end gives the length), not written. Not thread-safe.
class CMemoryStreamBuf : public std::streambuf {
 public:
  // A null address gives an empty stream.
  CMemoryStreamBuf(const void* address, std::size_t length);
  CMemoryStreamBuf(const CMemoryStreamBuf&) = delete;
  CMemoryStreamBuf& operator=(const CMemoryStreamBuf&) = delete;

 protected:
  // The current byte, or end of stream.
  int_type underflow() override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  std::vector<char> m_bytes;  // the copy and its terminating zero
};

}  // namespace vorn
