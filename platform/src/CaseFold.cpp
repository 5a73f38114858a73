#include "platform/CaseFold.h"

#include <clocale>
#include <cwctype>

namespace platform {
namespace {

// The host's UTF-8 locale supplies the Unicode case table; without it only
// ASCII letters fold.
locale_t caseLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

wchar_t foldCase(wchar_t c) {
  if (c < 0x80) return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 0x20) : c;
  if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  const locale_t locale = caseLocale();
  if (!locale) return c;
  const auto upper = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), locale));
  // A mapping out of the 16-bit range would not be one code unit.
  return upper > 0xFFFF ? c : upper;
}

std::wstring foldCase(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = foldCase(c);
  return out;
}

bool equalsIgnoreCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  return true;
}

}  // namespace platform
