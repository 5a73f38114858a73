/*
 * Matches identification texts by prefix; the INQUIRY pair ignores case, the other text does not.
 */
#include "validators/Q5StringIdParser.h"

#include <windows.h>

namespace vorn {

namespace {
constexpr std::size_t DIGIT_INDEX = 3;
}

bool CQ5SCSIInquiryStringIdParser::matches() const {
  return _wcsnicmp(m_vendor.c_str(), L"Morvent", 7) == 0 && _wcsnicmp(m_product.c_str(), L"Q5 Pellor", 9) == 0;
}

bool CQ5StringIdParser::matches() const { return m_text.starts_with(L"Q5"); }

int CQ5StringIdParser::versionDigit() const {
  // "Q5 3" gives 3. The character is not checked to be a digit, so "Q5 A" gives 17.
  return m_text.size() > DIGIT_INDEX ? m_text[DIGIT_INDEX] - L'0' : 0;
}

bool Q5StringIdMatches(const std::wstring& text) { return CQ5StringIdParser(text).matches(); }

int Q5StringIdVersionDigit(const std::wstring& text) { return CQ5StringIdParser(text).versionDigit(); }

}  // namespace vorn
