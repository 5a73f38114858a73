// Numbers to and from wide text.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "win/Strings.h"

namespace {

bool isSpace(wchar_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads leading spaces, one sign and digits, and stops at the first other character: "12abc" gives
// 12, and text without digits gives 0 with errno untouched.
LONG parse(const wchar_t* s) {
  if (!s) {
    errno = EINVAL;
    return 0;
  }
  while (isSpace(*s)) ++s;
  const bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  // The magnitude, held one past the 32-bit range so that INT_MIN fits.
  constexpr std::int64_t kCap = std::int64_t{INT_MAX} + 2;
  std::int64_t magnitude = 0;
  // The cap is 2147483649, so a long row of digits stays out of range without overflowing.
  // 2147483648 is still exact: with a minus it is INT_MIN, without one it ends as INT_MAX and
  // ERANGE.
  for (; *s >= '0' && *s <= '9'; ++s) magnitude = std::min(kCap, magnitude * 10 + (*s - '0'));
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > INT_MAX || value < INT_MIN) {
    errno = ERANGE;
    return value > 0 ? INT_MAX : INT_MIN;
  }
  return static_cast<LONG>(value);
}

errno_t toText(std::uint32_t magnitude, bool negative, wchar_t* buffer, std::size_t size, int radix) {
  if (!buffer || size == 0) {
    errno = EINVAL;
    return EINVAL;
  }
  buffer[0] = 0;
  if (radix < 2 || radix > 36) {
    errno = EINVAL;
    return EINVAL;
  }
  // Filled from the last digit to the first; a 32-bit value in radix 2 needs 32. The do loop gives
  // zero its one digit.
  wchar_t digits[33];
  std::size_t n = 0;
  do {
    const auto d = static_cast<int>(magnitude % static_cast<std::uint32_t>(radix));
    digits[n++] = static_cast<wchar_t>(d < 10 ? '0' + d : 'a' + d - 10);
    magnitude /= static_cast<std::uint32_t>(radix);
  } while (magnitude != 0);
  // Digits, sign and terminator: -42 needs 4. If it does not fit, buffer stays empty.
  const std::size_t needed = n + (negative ? 1 : 0) + 1;
  if (needed > size) {
    errno = ERANGE;
    return ERANGE;
  }
  std::size_t at = 0;
  if (negative) buffer[at++] = '-';
  while (n > 0) buffer[at++] = digits[--n];
  buffer[at] = 0;
  return 0;
}

}  // namespace

int _wtoi(const wchar_t* str) { return parse(str); }

LONG _wtol(const wchar_t* str) { return parse(str); }

errno_t _itow_s(int value, wchar_t* buffer, std::size_t size, int radix) {
  // Only radix 10 shows a sign; others print the 32-bit pattern, so -1 in radix 16 is ffffffff.
  const bool negative = radix == 10 && value < 0;
  const auto bits = static_cast<std::uint32_t>(value);
  return toText(negative ? 0u - bits : bits, negative, buffer, size, radix);
}

errno_t _ultow_s(ULONG value, wchar_t* buffer, std::size_t size, int radix) {
  return toText(value, false, buffer, size, radix);
}
