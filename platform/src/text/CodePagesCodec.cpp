/*
 * Converts whole texts between a code page's bytes and UTF-16, one character at a time. The page
 * object supplies the mapping of a single character, while the loops here handle surrogate pairs,
 * replacements and the length limit. Code-page numbers are first resolved through the machine's
 * settings and then matched to one of the supported pages.
 */
#include "text/CodePagesCodec.h"

#include <algorithm>

#include "win/CodePages.h"

namespace platform::codepages {
namespace {

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

UINT resolve(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP:
      return GetACP();
    case CP_OEMCP:
      return GetOEMCP();
    default:
      return codePage;
  }
}

const CodePage* find(UINT codePage) {
  switch (resolve(codePage)) {
    case CP_UTF8:
      return &utf8();
    case 1252:
      return &windows1252();
    case 437:
      return &oem437();
    case 932:
      return shiftJis932();
    case 936:
      return gbk936();
    default:
      return nullptr;
  }
}

WideText toWide(const CodePage& page, std::string_view in, std::size_t limit) {
  WideText out;
  out.text.reserve(std::min(in.size(), limit));
  while (!in.empty()) {
    const auto c = page.decode(in);
    const std::size_t units = c.codePoint > 0xFFFF ? 2 : 1;
    // The text never exceeds the limit, so the subtraction cannot wrap. A surrogate pair is
    // written whole or not at all.
    if (limit - out.text.size() < units) break;
    if (units == 2) {
      // U+1F600 leaves 0xF600, which gives the pair 0xD83D, 0xDE00.
      const char32_t v = c.codePoint - 0x10000;
      out.text += static_cast<wchar_t>(0xD800 + (v >> 10));
      out.text += static_cast<wchar_t>(0xDC00 + (v & 0x3FF));
    } else {
      out.text += static_cast<wchar_t>(c.codePoint);
    }
    out.invalid |= !c.valid;
    // A decoder takes at least one byte even from ill-formed input, which guarantees that the loop
    // ends.
    in.remove_prefix(c.bytes);
  }
  return out;
}

NarrowText toNarrow(const CodePage& page, std::wstring_view in, std::string_view defaultChar, std::size_t limit) {
  NarrowText out;
  out.text.reserve(std::min(in.size(), limit));
  for (std::size_t i = 0; i < in.size();) {
    // wchar_t is signed here: negative elements come out above 0xFFFF.
    const auto unit = static_cast<char32_t>(in[i]);
    char32_t cp = unit;
    std::size_t taken = 1;
    bool valid = true;
    if (isHighSurrogate(unit) && i + 1 < in.size() && isLowSurrogate(static_cast<char32_t>(in[i + 1]))) {
      cp = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(in[i + 1]) - 0xDC00);
      taken = 2;
    } else if (unit > 0xFFFF || isHighSurrogate(unit) || isLowSurrogate(unit)) {
      cp = kReplacement;
      valid = false;
    }
    char bytes[CodePage::kMaxBytes];
    // An empty result means that the page lacks the character; a replaced surrogate goes through
    // the same test as any other character.
    std::string_view encoded(bytes, page.encode(cp, bytes));
    const bool usedDefault = encoded.empty();
    if (usedDefault) encoded = defaultChar;
    // Checked before the flags are updated, so they describe only characters that were really
    // written.
    if (limit - out.text.size() < encoded.size()) break;
    out.text += encoded;
    out.invalid |= !valid;
    out.usedDefault |= usedDefault;
    i += taken;
  }
  return out;
}

}  // namespace platform::codepages
