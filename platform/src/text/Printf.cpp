/*
 * Provides the Windows printf functions that write into a caller's buffer, on top of
 * platform::formatTo. The variadic functions gather their arguments and call the va_list forms,
 * which end in one of two templates: snprintfCount for the older functions, which can leave the
 * buffer without a terminator, and snprintfSecure for the _s functions and StringCchVPrintfW,
 * which terminate any buffer of nonzero size. formatTo returns the length of the whole text and
 * adds no terminator, so both templates compare that length with the space and terminate the text
 * themselves.
 */
#include "win/Printf.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/Format.h"

namespace {

int invalid(int error) {
  errno = error;
  return -1;
}

// A null buffer with count 0 only measures. Otherwise, with count 3, "ab" returns 2 and is
// terminated, "abc" returns 3 and fills the buffer without a terminator, and "abcd" returns -1
// with "abc" stored. Running out of room does not set errno.
template <class Char>
int snprintfCount(Char* buffer, std::size_t count, const Char* format, va_list args) {
  if (!format || (!buffer && count > 0)) return invalid(EINVAL);
  const std::size_t length = platform::formatTo(buffer, count, format, args);
  if (!buffer) return length > static_cast<std::size_t>(INT_MAX) ? -1 : static_cast<int>(length);
  if (length > count || length > static_cast<std::size_t>(INT_MAX)) return -1;
  if (length < count) buffer[length] = 0;
  return static_cast<int>(length);
}

// A count below size, or _TRUNCATE, allows cutting: at size 4, _TRUNCATE turns "abcdef" into "abc"
// and returns -1 without setting errno. With a count of size or more the text must fit whole, or
// the buffer is emptied and errno becomes ERANGE.
template <class Char>
int snprintfSecure(Char* buffer, std::size_t size, std::size_t count, const Char* format, va_list args) {
  if (!buffer || size == 0) return invalid(EINVAL);
  buffer[0] = 0;
  if (!format) return invalid(EINVAL);
  const std::size_t limit = count == _TRUNCATE ? size - 1 : count;
  if (limit < size) {
    const std::size_t length = platform::formatTo(buffer, limit, format, args);
    // limit is below size here, so the terminator stays inside the buffer even when the text was
    // cut.
    buffer[std::min(length, limit)] = 0;
    return length <= limit && length <= static_cast<std::size_t>(INT_MAX) ? static_cast<int>(length) : -1;
  }
  const std::size_t length = platform::formatTo(buffer, size, format, args);
  if (length >= size || length > static_cast<std::size_t>(INT_MAX)) {
    buffer[0] = 0;
    return invalid(ERANGE);
  }
  buffer[length] = 0;
  return static_cast<int>(length);
}

}  // namespace

int _vsnwprintf(wchar_t* buffer, std::size_t count, const wchar_t* format, va_list argptr) {
  return snprintfCount(buffer, count, format, argptr);
}

int _vsnprintf(char* buffer, std::size_t count, const char* format, va_list argptr) {
  return snprintfCount(buffer, count, format, argptr);
}

// Passing the size as count as well selects the branch that refuses to truncate.
int vswprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, const wchar_t* format, va_list argptr) {
  return snprintfSecure(buffer, sizeOfBuffer, sizeOfBuffer, format, argptr);
}

int vsprintf_s(char* buffer, std::size_t sizeOfBuffer, const char* format, va_list argptr) {
  return snprintfSecure(buffer, sizeOfBuffer, sizeOfBuffer, format, argptr);
}

int _vsnwprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, std::size_t count, const wchar_t* format, va_list argptr) {
  return snprintfSecure(buffer, sizeOfBuffer, count, format, argptr);
}

int _vsnprintf_s(char* buffer, std::size_t sizeOfBuffer, std::size_t count, const char* format, va_list argptr) {
  return snprintfSecure(buffer, sizeOfBuffer, count, format, argptr);
}

HRESULT StringCchVPrintfW(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszFormat, va_list argList) {
  if (!pszDest || cchDest == 0 || cchDest > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  if (!pszFormat) {
    pszDest[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  // The arguments were checked above, so a negative result means the text did not fit; the cut
  // text stays in pszDest, terminated.
  return _vsnwprintf_s(pszDest, cchDest, _TRUNCATE, pszFormat, argList) < 0 ? STRSAFE_E_INSUFFICIENT_BUFFER : 0;
}

int _snwprintf(wchar_t* buffer, std::size_t count, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const auto result = _vsnwprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

int _snprintf(char* buffer, std::size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const auto result = _vsnprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

int swprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const auto result = vswprintf_s(buffer, sizeOfBuffer, format, args);
  va_end(args);
  return result;
}

int sprintf_s(char* buffer, std::size_t sizeOfBuffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const auto result = vsprintf_s(buffer, sizeOfBuffer, format, args);
  va_end(args);
  return result;
}

int _snwprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, std::size_t count, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const auto result = _vsnwprintf_s(buffer, sizeOfBuffer, count, format, args);
  va_end(args);
  return result;
}

int _snprintf_s(char* buffer, std::size_t sizeOfBuffer, std::size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const auto result = _vsnprintf_s(buffer, sizeOfBuffer, count, format, args);
  va_end(args);
  return result;
}

HRESULT StringCchPrintfW(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  const auto result = StringCchVPrintfW(pszDest, cchDest, pszFormat, args);
  va_end(args);
  return result;
}
