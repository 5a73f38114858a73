// The two-pass system conversions behind the code-page convertors.
#pragma once

#include <climits>
#include <cstddef>

#include <windows.h>

namespace vorn::detail {

// Converts `length` characters of `text` into `out` (a contiguous container
// of the target character), which then holds the result and a terminator.
// False when the system conversion fails; `out` then holds the terminator only.
template <class TOut>
bool wideToCodePage(const WCHAR* text, std::size_t length, UINT codePage, TOut& out) {
  out.assign(1, '\0');
  if (length == 0) return true;
  if (length > static_cast<std::size_t>(INT_MAX)) return false;
  const int count = static_cast<int>(length);
  const int needed = WideCharToMultiByte(codePage, 0, text, count, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  out.assign(static_cast<std::size_t>(needed) + 1, '\0');
  const int written = WideCharToMultiByte(codePage, 0, text, count, out.data(), needed, nullptr, nullptr);
  if (written <= 0 || written > needed) {
    out.assign(1, '\0');
    return false;
  }
  out.resize(static_cast<std::size_t>(written) + 1);
  return true;
}

template <class TOut>
bool codePageToWide(const CHAR* text, std::size_t length, UINT codePage, TOut& out) {
  out.assign(1, L'\0');
  if (length == 0) return true;
  if (length > static_cast<std::size_t>(INT_MAX)) return false;
  const int count = static_cast<int>(length);
  const int needed = MultiByteToWideChar(codePage, 0, text, count, nullptr, 0);
  if (needed <= 0) return false;
  out.assign(static_cast<std::size_t>(needed) + 1, L'\0');
  const int written = MultiByteToWideChar(codePage, 0, text, count, out.data(), needed);
  if (written <= 0 || written > needed) {
    out.assign(1, L'\0');
    return false;
  }
  out.resize(static_cast<std::size_t>(written) + 1);
  return true;
}

}  // namespace vorn::detail
