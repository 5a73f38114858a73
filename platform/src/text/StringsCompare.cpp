// Ordinal and case-insensitive comparisons.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "text/StringsCase.h"
#include "win/Strings.h"

namespace {

// Folds ASCII letters only, as the C runtime's default locale.
template <class Char>
std::uint32_t asciiLower(Char c) {
  // Through the unsigned type first, so that a char such as 0xE9 becomes 233 and sorts after ASCII
  // instead of turning into a huge value by sign extension.
  const auto v = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(c));
  return v >= 'A' && v <= 'Z' ? v + ('a' - 'A') : v;
}

// Compares at most count elements and stops at a common terminator. Callers without a limit pass
// SIZE_MAX. Null is an error even when count is 0.
template <class Char>
int compareAsciiCase(const Char* a, const Char* b, std::size_t count) {
  if (!a || !b) {
    errno = EINVAL;
    return _NLSCMPERROR;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t x = asciiLower(a[i]), y = asciiLower(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) break;
  }
  return 0;
}

// -1, 0 or 1 over code units mapped by `fold`; null before everything.
template <class Fold>
int compareOrdinal(LPCWSTR a, LPCWSTR b, Fold fold) {
  if (!a || !b) return a ? 1 : b ? -1 : 0;
  for (;; ++a, ++b) {
    const auto x = static_cast<std::uint32_t>(fold(*a)), y = static_cast<std::uint32_t>(fold(*b));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

}  // namespace

int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) {
  return compareOrdinal(lpString1, lpString2, [](wchar_t c) { return c; });
}

// Folding to upper case decides how letters sort against the characters between Z and a: here "a"
// (0x41) comes before "_" (0x5F), while _wcsicmp folds to lower case and puts "_" before "a"
// (0x61).
int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
  return compareOrdinal(lpString1, lpString2, platform::upperCase);
}

int _wcsicmp(const wchar_t* string1, const wchar_t* string2) { return compareAsciiCase(string1, string2, SIZE_MAX); }

int _wcsnicmp(const wchar_t* string1, const wchar_t* string2, std::size_t count) {
  return compareAsciiCase(string1, string2, count);
}

int _stricmp(const char* string1, const char* string2) { return compareAsciiCase(string1, string2, SIZE_MAX); }

int _strnicmp(const char* string1, const char* string2, std::size_t count) {
  return compareAsciiCase(string1, string2, count);
}
