// A view of a caller's byte array: where it is and how many bytes count.
#pragma once

#include <windows.h>

namespace vorn {

// Owns nothing; the caller keeps the array alive while the view is used.
class CByteBuffer {
 public:
  CByteBuffer(BYTE* data, DWORD size) noexcept : m_data(data), m_size(size) {}

  BYTE* data() const noexcept { return m_data; }
  DWORD size() const noexcept { return m_size; }
  void setSize(DWORD size) noexcept { m_size = size; }

 private:
  BYTE* m_data;
  DWORD m_size;
};

}  // namespace vorn
