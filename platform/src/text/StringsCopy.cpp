// Lengths and bounded copies.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "win/Strings.h"

namespace {

std::size_t length(const char* s, std::size_t max) { return strnlen(s, max); }
std::size_t length(const wchar_t* s, std::size_t max) { return wcsnlen(s, max); }

errno_t failed(errno_t error) {
  errno = error;
  return error;
}

// Copies at most `count` elements of `src` to the end of what `dest` holds
// (from `at`) and terminates.
template <class Char>
errno_t copyAt(Char* dest, std::size_t destSize, std::size_t at, const Char* src, std::size_t count) {
  if (!src) {
    dest[0] = 0;
    return failed(EINVAL);
  }
  // Elements free before the terminator. at must be below destSize, or this wraps.
  const std::size_t room = destSize - at - 1;
  const bool truncate = count == _TRUNCATE;
  // One element more than fits, to tell "fits" from "does not".
  const std::size_t n = length(src, truncate ? room + 1 : std::min(count, room + 1));
  // With destSize 4 and "abcd", room is 3 and n is 4: the copy fails and dest is emptied,
  // including text that append found there. A count of 3 gives n = 3 and copies "abc".
  if (n > room && !truncate) {
    dest[0] = 0;
    return failed(ERANGE);
  }
  const std::size_t copied = std::min(n, room);
  // memmove, as src may overlap dest.
  std::memmove(dest + at, src, copied * sizeof(Char));
  dest[at + copied] = 0;
  // Truncation is reported by the result only; errno stays as it was.
  return n > room ? STRUNCATE : 0;
}

template <class Char>
errno_t copy(Char* dest, std::size_t destSize, const Char* src, std::size_t count) {
  if (!dest || destSize == 0) return failed(EINVAL);
  return copyAt(dest, destSize, 0, src, count);
}

template <class Char>
errno_t append(Char* dest, std::size_t destSize, const Char* src) {
  if (!dest || destSize == 0) return failed(EINVAL);
  const std::size_t at = length(dest, destSize);
  // No terminator within destSize, so there is no end to append to.
  if (at == destSize) {
    dest[0] = 0;
    return failed(EINVAL);
  }
  // SIZE_MAX - 1 stands for no limit; SIZE_MAX itself is _TRUNCATE and would cut the text instead
  // of failing. copy's callers do the same.
  return copyAt(dest, destSize, at, src, SIZE_MAX - 1);
}

}  // namespace

// Null counts as empty, and the length stops at INT_MAX to fit the result.
int lstrlenW(LPCWSTR lpString) { return lpString ? static_cast<int>(wcsnlen(lpString, INT_MAX)) : 0; }

LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
  if (!lpString1 || !lpString2) return nullptr;
  if (iMaxLength <= 0) return lpString1;
  // iMaxLength includes the terminator: 4 copies at most 3 characters. A cut is not reported.
  const std::size_t n = wcsnlen(lpString2, static_cast<std::size_t>(iMaxLength) - 1);
  std::memmove(lpString1, lpString2, n * sizeof(WCHAR));
  lpString1[n] = 0;
  return lpString1;
}

errno_t wcscpy_s(wchar_t* dest, std::size_t destSize, const wchar_t* src) {
  return copy(dest, destSize, src, SIZE_MAX - 1);
}

errno_t strcpy_s(char* dest, std::size_t destSize, const char* src) { return copy(dest, destSize, src, SIZE_MAX - 1); }

errno_t wcscat_s(wchar_t* dest, std::size_t destSize, const wchar_t* src) { return append(dest, destSize, src); }

errno_t wcsncpy_s(wchar_t* dest, std::size_t destSize, const wchar_t* src, std::size_t count) {
  return copy(dest, destSize, src, count);
}

errno_t strncpy_s(char* dest, std::size_t destSize, const char* src, std::size_t count) {
  return copy(dest, destSize, src, count);
}
