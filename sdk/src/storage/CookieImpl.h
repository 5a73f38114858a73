// The hidden-area entry service: named values kept on the drive.
#pragma once

#include <string>
#include <utility>
#include <windows.h>

#include "core/ServiceImpl.h"

namespace vorn {

// The operations that the cookie facade forwards to. Section and key names
// are UTF-8.
class CCookieImpl : public CServiceImpl {
 public:
  CCookieImpl(std::string name, WORD version) : CServiceImpl(std::move(name), version) {}

  virtual STATUS readHiddenInt(const char* section, const char* key, int& value) = 0;
  // `length`: the buffer's size in, the value's length out.
  virtual STATUS readHiddenBinary(const char* section, const char* key, BYTE* buffer, DWORD& length) = 0;
  virtual STATUS writeHiddenBinary(const char* section, const char* key, const BYTE* data, DWORD length) = 0;
  virtual STATUS delHiddenEntry(const char* section, const char* key) = 0;
};

}  // namespace vorn
