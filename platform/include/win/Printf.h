// The printf family of the C runtime, user32 and strsafe, all on the one
// formatter of platform/Format.h (its dialect is described there: %s is wide
// in a wide format, %S the other width, %I64d, ...). None writes past the
// size it is given; how each reports output that does not fit differs, as on
// Windows, and is stated below. Thread-safe.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "win/Strings.h"
#include "win/Types.h"

// Writes at most `count` elements. Returns the output's length and terminates
// it when it is shorter than `count`; when it is exactly `count` long, returns
// that WITHOUT a terminator; when it is longer, writes the first `count`
// elements, no terminator, and returns -1. Callers terminate themselves. A null
// buffer with count 0 returns the length the output needs.
int _snwprintf(wchar_t* buffer, std::size_t count, const wchar_t* format, ...);
int _vsnwprintf(wchar_t* buffer, std::size_t count, const wchar_t* format, va_list argptr);
int _snprintf(char* buffer, std::size_t count, const char* format, ...);
int _vsnprintf(char* buffer, std::size_t count, const char* format, va_list argptr);

// Always terminates. Returns the length, or -1 with an empty buffer (errno
// ERANGE) when the output and its terminator do not fit in sizeOfBuffer.
int swprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, const wchar_t* format, ...);
int vswprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, const wchar_t* format, va_list argptr);
int sprintf_s(char* buffer, std::size_t sizeOfBuffer, const char* format, ...);
int vsprintf_s(char* buffer, std::size_t sizeOfBuffer, const char* format, va_list argptr);

// Always terminates. With count _TRUNCATE, or count below sizeOfBuffer, the
// output is cut to what fits (sizeOfBuffer - 1, or count, elements) and -1 is
// returned when it was cut. Otherwise output that does not fit in sizeOfBuffer
// gives -1 with an empty buffer (errno ERANGE).
int _snwprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, std::size_t count, const wchar_t* format, ...);
int _vsnwprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, std::size_t count, const wchar_t* format, va_list argptr);
int _snprintf_s(char* buffer, std::size_t sizeOfBuffer, std::size_t count, const char* format, ...);
int _vsnprintf_s(char* buffer, std::size_t sizeOfBuffer, std::size_t count, const char* format, va_list argptr);

// The *_s functions report a null buffer or format, or a zero size, with -1
// and errno EINVAL.

// strsafe: always terminates; returns 0 (S_OK), or STRSAFE_E_INSUFFICIENT_BUFFER
// when the output was cut to cchDest - 1 elements; STRSAFE_E_INVALID_PARAMETER
// for a null argument or a cchDest of 0 or above STRSAFE_MAX_CCH.
inline constexpr std::size_t STRSAFE_MAX_CCH = 2147483647;
inline constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = static_cast<HRESULT>(0x8007007A);
inline constexpr HRESULT STRSAFE_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80070057);
HRESULT StringCchPrintfW(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszFormat, ...);
HRESULT StringCchVPrintfW(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszFormat, va_list argList);

// user32's wsprintfW writes at most 1024 elements, the terminator included,
// cuts what does not fit and returns the number written before the
// terminator. Its buffer has no size argument, so it exists only for arrays,
// and writes at most their size.
template <std::size_t N>
int wvsprintfW(WCHAR (&lpOut)[N], LPCWSTR lpFmt, va_list arglist) {
  constexpr std::size_t kLimit = 1024;
  const int n = _vsnwprintf_s(lpOut, N < kLimit ? N : kLimit, _TRUNCATE, lpFmt, arglist);
  return n >= 0 ? n : lstrlenW(lpOut);
}
template <std::size_t N>
int wsprintfW(WCHAR (&lpOut)[N], LPCWSTR lpFmt, ...) {
  va_list args;
  va_start(args, lpFmt);
  const int result = wvsprintfW(lpOut, lpFmt, args);
  va_end(args);
  return result;
}

// Forms that take the buffer's size from an array.
template <std::size_t N>
int swprintf_s(wchar_t (&buffer)[N], const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = vswprintf_s(buffer, N, format, args);
  va_end(args);
  return result;
}
template <std::size_t N>
int sprintf_s(char (&buffer)[N], const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = vsprintf_s(buffer, N, format, args);
  va_end(args);
  return result;
}
template <std::size_t N>
int _snwprintf_s(wchar_t (&buffer)[N], std::size_t count, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = _vsnwprintf_s(buffer, N, count, format, args);
  va_end(args);
  return result;
}
template <std::size_t N>
int _snprintf_s(char (&buffer)[N], std::size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = _vsnprintf_s(buffer, N, count, format, args);
  va_end(args);
  return result;
}
