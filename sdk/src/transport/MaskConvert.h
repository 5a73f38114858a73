// Turns a drive-letter mask into the list of the letters' root paths.
#pragma once

#include <windows.h>

#include "vorn/Status.h"

namespace vorn {

// The platform factory's slot 0 holds the process's converter. Stateless.
class CMaskConvert {
 public:
  CMaskConvert() = default;
  virtual ~CMaskConvert() = default;
  CMaskConvert(const CMaskConvert&) = delete;
  CMaskConvert& operator=(const CMaskConvert&) = delete;

  // Writes "%c:\" and a zero for every letter of `mask` (bits 0-25, A
  // first) and one more zero at the end into `buffer` of `size` wide
  // characters. A size below 4 x letters + 1 becomes that size and answers
  // 500; a mask without letters answers 103; else 0.
  virtual STATUS convert(DWORD mask, wchar_t* buffer, DWORD& size) const = 0;

  static CMaskConvert* createForPlatform(DWORD platformCode, unsigned index);
};

}  // namespace vorn
