/*
 * A hand-written scan picks the characters that form a number out of the wide text, and
 * std::from_chars converts the narrow copy. The sign stays out of that copy and is put on at the
 * end, because from_chars takes no leading plus.
 */
#include "devices/FirmwareVersion.h"

#include <charconv>
#include <string>

namespace {

bool isBlank(WCHAR c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }
bool isDigit(WCHAR c) { return c >= L'0' && c <= L'9'; }

}  // namespace

double ParseFirmwareVersion(const WCHAR* text) {
  if (!text) return 0;
  while (isBlank(*text)) ++text;
  bool negative = false;
  if (*text == L'+' || *text == L'-') negative = *text++ == L'-';
  // The longest run that forms a number; from_chars reads it without the locale.
  std::string number;
  const WCHAR* at = text;
  std::size_t digits = 0;
  for (; isDigit(*at); ++at, ++digits) number += static_cast<char>(*at);
  if (*at == L'.') {
    number += '.';
    for (++at; isDigit(*at); ++at, ++digits) number += static_cast<char>(*at);
  }
  if (digits == 0) return 0;
  // The exponent joins only when a digit follows: "2.2e" and "2.2e+" both give 2.2.
  if (*at == L'e' || *at == L'E') {
    const WCHAR* exponent = at + 1;
    std::string tail = "e";
    if (*exponent == L'+' || *exponent == L'-') tail += static_cast<char>(*exponent++);
    if (isDigit(*exponent)) {
      for (; isDigit(*exponent); ++exponent) tail += static_cast<char>(*exponent);
      number += tail;
    }
  }
  double value = 0;
  if (std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc()) return 0;
  return negative ? -value : value;
}
