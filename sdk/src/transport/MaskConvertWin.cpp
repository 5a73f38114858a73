/*
 * Turns the low 26 bits of a drive mask into root paths, after checking that the caller's buffer
 * can hold them all.
 */
#include "transport/MaskConvertWin.h"

#include <algorithm>
#include <bit>

namespace vorn {
namespace {

constexpr DWORD LETTERS_MASK = (DWORD{1} << 26) - 1;
constexpr DWORD CHARS_PER_LETTER = 4;  // "E:\" and its zero

}  // namespace

CMaskConvert* CMaskConvert::createForPlatform(DWORD, unsigned) { return new CMaskConvertWin; }

STATUS CMaskConvertWin::convert(DWORD mask, wchar_t* buffer, DWORD& size) const {
  mask &= LETTERS_MASK;
  // Mask 0x5 (A and C) needs 4 x 2 + 1 = 9 characters; an empty mask still needs 1 for the closing
  // zero.
  const DWORD needed = CHARS_PER_LETTER * static_cast<DWORD>(std::popcount(mask)) + 1;
  if (size < needed) {
    size = needed;
    return STATUS_BUFFER_TOO_SMALL;
  }
  if (!buffer) return STATUS_WRONG_PARAMETERS;
  std::fill(buffer, buffer + size, L'\0');
  wchar_t* out = buffer;
  for (int bit = 0; bit < 26; ++bit) {
    if (!(mask & DWORD{1} << bit)) continue;
    *out++ = static_cast<wchar_t>(L'A' + bit);
    *out++ = L':';
    *out++ = L'\\';
    // Steps over the letter's terminator, which the fill has already written.
    ++out;
  }
  return mask ? STATUS_OK : STATUS_PATH_ERROR;
}

}  // namespace vorn
