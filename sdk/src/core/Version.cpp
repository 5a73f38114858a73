/*
 * Turns version text into a number plus an optional letter, and back into text. Both text
 * constructors go through parse, whose two results toString formats; indexing works on that
 * formatted text, and getGeneration on comparisons with fixed thresholds.
 */
#include "vorn/Version.h"

#include <charconv>
#include <locale>
#include <sstream>

#include "logger/Log.h"

namespace vorn {
namespace {

bool isLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool isRunCharacter(wchar_t c) { return (c >= L'0' && c <= L'9') || c == L'.'; }

}  // namespace

CVersion::CVersion(double number) : m_number(number) {}

CVersion::CVersion(const wchar_t* text) {
  kav_assert(text);
  parse(text ? std::wstring_view(text) : std::wstring_view());
}

CVersion::CVersion(const std::wstring& text) { parse(text); }

void CVersion::parse(std::wstring_view text) {
  std::size_t run = 0;
  while (run < text.size() && isRunCharacter(text[run])) ++run;
  // The run holds only ASCII digits and dots.
  std::string digits(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(run));
  double number = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), number,
                                      std::chars_format::fixed);
  // A second dot ends the number without an error, so 1.2.3 gives 1.2; an empty run or a lone dot
  // fails and gives 0.
  m_number = result.ec == std::errc() ? number : 0;
  m_letter = run > 0 && run < text.size() && isLetter(text[run]) ? text[run] : 0;
}

std::wstring CVersion::toString() const {
  std::wostringstream stream;
  stream.imbue(std::locale::classic());
  stream << m_number;
  std::wstring text = stream.str();
  // The dot must come before the padding: 5 becomes 5.000, while 4.30B, held as 4.3 and B, becomes
  // 4.300B.
  if (text.size() == 1) text += L'.';
  while (text.size() < 5) text += L'0';
  if (m_letter) text += m_letter;
  return text;
}

wchar_t CVersion::operator[](std::size_t index) const {
  const std::wstring text = toString();
  return index < text.size() ? text[index] : L'\0';
}

int CVersion::getGeneration() const {
  // Highest threshold first, since each test checks only a lower bound.
  if (*this >= CVersion(L"5.0")) return 5;
  if (*this >= CVersion(L"4.30")) return 4;
  if (*this >= CVersion(L"3.0")) return 3;
  if (*this >= CVersion(L"2.01")) return 2;
  return 0;
}

}  // namespace vorn
