// The character mappings behind the code-page functions, and the whole-text
// conversions that the Win32 entry points, the formatter and platform/Utf.h
// share. Code pages are immutable once built; everything here is thread-safe.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "win/Types.h"

namespace platform::codepages {

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
inline constexpr char32_t kReplacement = 0xFFFD;

// One code page's character mapping.
class CodePage {
 public:
  struct Decoded {
    std::size_t bytes;   // taken from the input, at least 1
    char32_t codePoint;  // the character, or the code page's replacement
    bool valid;
  };

  virtual ~CodePage() = default;
  // The character at the front of `in`, which is not empty.
  virtual Decoded decode(std::string_view in) const = 0;
  // Writes the bytes of `codePoint` (at most kMaxBytes) and returns their
  // number; 0 when the code page has no such character.
  virtual std::size_t encode(char32_t codePoint, char* out) const = 0;
  virtual bool isLeadByte(unsigned char byte) const = 0;

  static constexpr std::size_t kMaxBytes = 4;
};

// CP_ACP, CP_OEMCP and CP_THREAD_ACP to the machine's code-page numbers.
UINT resolve(UINT codePage);
// The code page, or null when it is not supported (or its tables are missing).
const CodePage* find(UINT codePage);

// The code pages, each built on first use.
const CodePage& utf8();
const CodePage& windows1252();
const CodePage& oem437();
// Built from the C library's converters; null when those are missing.
const CodePage* shiftJis932();
const CodePage* gbk936();

struct WideText {
  std::wstring text;
  bool invalid = false;  // an ill-formed sequence was replaced
};
// Decodes `in`, stopping before a character that would make the text longer
// than `limit` elements.
WideText toWide(const CodePage& page, std::string_view in, std::size_t limit = kNoLimit);

struct NarrowText {
  std::string text;
  bool invalid = false;      // a lone surrogate (or an element above 0xFFFF) was met
  bool usedDefault = false;  // `defaultChar` was written for a missing character
};
// Encodes UTF-16 `in`; a lone surrogate is taken as U+FFFD and a character the
// code page lacks becomes `defaultChar`. Stops before a character that would
// make the text longer than `limit` bytes.
NarrowText toNarrow(const CodePage& page, std::wstring_view in, std::string_view defaultChar,
                    std::size_t limit = kNoLimit);

}  // namespace platform::codepages
