// The C runtime's and kernel32's string helpers, with Windows semantics. Wide
// strings hold UTF-16 code units. Every function that writes takes the size of
// its destination and never writes past it; lstrcpyW and lstrcatW exist only
// for destinations that are arrays, whose size the compiler knows.
//
// The *_s functions follow the C runtime with its invalid-parameter handler
// returning: they return 0 or an errno value (EINVAL, ERANGE, STRUNCATE), also
// set errno, and on EINVAL or ERANGE leave an empty string in a destination
// they were given. All functions are thread-safe.
#pragma once

#include <cstddef>

#include "win/Types.h"

using errno_t = int;
// As a count: copy as much as fits, then terminate.
inline constexpr std::size_t _TRUNCATE = static_cast<std::size_t>(-1);
inline constexpr errno_t STRUNCATE = 80;
// What the case-insensitive comparisons answer for a null argument.
inline constexpr int _NLSCMPERROR = 2147483647;

// ---- kernel32 ----

// 0 for null.
int lstrlenW(LPCWSTR lpString);
// Copies at most iMaxLength - 1 elements and terminates (nothing for
// iMaxLength <= 0); returns lpString1, or null when an argument is null.
LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength);
// Ordinal comparisons, -1, 0 or 1; a null string sorts before every other.
// lstrcmpiW compares the upper-case forms of CharUpperW. (Windows orders by
// the user's locale; ordinal order agrees for equality and for ASCII letters
// of one case.)
int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2);
int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);

// Unicode simple case mapping of each code unit, in place; returns the string.
// A pointer whose upper bits are zero carries one character in its low word,
// and the result carries the mapped character the same way.
LPWSTR CharUpperW(LPWSTR lpsz);
LPWSTR CharLowerW(LPWSTR lpsz);
// The same on cchLength elements; returns the number processed.
DWORD CharUpperBuffW(LPWSTR lpsz, DWORD cchLength);
DWORD CharLowerBuffW(LPWSTR lpsz, DWORD cchLength);

// ---- C runtime ----

// Compare with ASCII letters folded to lower case, as the C runtime does in
// its default locale; negative, 0 or positive, _NLSCMPERROR for null.
int _wcsicmp(const wchar_t* string1, const wchar_t* string2);
int _wcsnicmp(const wchar_t* string1, const wchar_t* string2, std::size_t count);
int _stricmp(const char* string1, const char* string2);
int _strnicmp(const char* string1, const char* string2, std::size_t count);

// ERANGE (and an empty destination) when the source does not fit.
errno_t wcscpy_s(wchar_t* dest, std::size_t destSize, const wchar_t* src);
errno_t strcpy_s(char* dest, std::size_t destSize, const char* src);
// Appends; EINVAL when dest is not terminated within destSize.
errno_t wcscat_s(wchar_t* dest, std::size_t destSize, const wchar_t* src);
// Copies at most `count` elements of src and terminates. With count
// _TRUNCATE, what does not fit is cut and STRUNCATE returned; otherwise a
// result that does not fit gives ERANGE.
errno_t wcsncpy_s(wchar_t* dest, std::size_t destSize, const wchar_t* src, std::size_t count);
errno_t strncpy_s(char* dest, std::size_t destSize, const char* src, std::size_t count);

// Leading white space, an optional sign, decimal digits; 0 when there are
// none. Values out of the 32-bit range give INT_MIN or INT_MAX (errno ERANGE).
// _wtol returns a Windows long, which has 32 bits.
int _wtoi(const wchar_t* str);
LONG _wtol(const wchar_t* str);

// The digits of `value` in radix 2..36 (lower-case letters), a '-' only for
// negative values in radix 10; ERANGE when they and the terminator do not fit
// in `size` elements (33 always suffice, 12 in radix 10).
errno_t _itow_s(int value, wchar_t* buffer, std::size_t size, int radix);
errno_t _ultow_s(ULONG value, wchar_t* buffer, std::size_t size, int radix);

// Forms that take the destination's size from an array.
template <std::size_t N>
errno_t wcscpy_s(wchar_t (&dest)[N], const wchar_t* src) {
  return wcscpy_s(dest, N, src);
}
template <std::size_t N>
errno_t strcpy_s(char (&dest)[N], const char* src) {
  return strcpy_s(dest, N, src);
}
template <std::size_t N>
errno_t wcscat_s(wchar_t (&dest)[N], const wchar_t* src) {
  return wcscat_s(dest, N, src);
}
template <std::size_t N>
errno_t wcsncpy_s(wchar_t (&dest)[N], const wchar_t* src, std::size_t count) {
  return wcsncpy_s(dest, N, src, count);
}
template <std::size_t N>
errno_t strncpy_s(char (&dest)[N], const char* src, std::size_t count) {
  return strncpy_s(dest, N, src, count);
}
template <std::size_t N>
errno_t _itow_s(int value, wchar_t (&buffer)[N], int radix) {
  return _itow_s(value, buffer, N, radix);
}
template <std::size_t N>
errno_t _ultow_s(ULONG value, wchar_t (&buffer)[N], int radix) {
  return _ultow_s(value, buffer, N, radix);
}
// A source that does not fit is refused: the array is left empty and the
// result is null, as lstrcpyW reports a fault.
template <std::size_t N>
LPWSTR lstrcpyW(WCHAR (&lpString1)[N], LPCWSTR lpString2) {
  return wcscpy_s(lpString1, N, lpString2) == 0 ? lpString1 : nullptr;
}
template <std::size_t N>
LPWSTR lstrcatW(WCHAR (&lpString1)[N], LPCWSTR lpString2) {
  return wcscat_s(lpString1, N, lpString2) == 0 ? lpString1 : nullptr;
}
