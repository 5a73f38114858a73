/*
 * Converts text between wide and code page form; the helper must leave at least one character,
 * even for empty text, because the last is dropped.
 */
#include "vorn/WideToNarrow.h"

#include "core/CodePageText.h"

namespace vorn {

std::string WideToNarrow(const std::wstring& text, UINT codePage) {
  std::string out;
  detail::wideToCodePage(text.data(), text.size(), codePage, out);
  out.pop_back();
  return out;
}

std::wstring NarrowToWide(const std::string& text, UINT codePage) {
  std::wstring out;
  detail::codePageToWide(text.data(), text.size(), codePage, out);
  out.pop_back();
  return out;
}

}  // namespace vorn
