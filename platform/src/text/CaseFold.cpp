#include "platform/CaseFold.h"

#include "text/StringsCase.h"

namespace platform {

// The same table as lstrcmpiW and CharUpperW, independent of the host's locale.
wchar_t foldCase(wchar_t c) { return upperCase(c); }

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
