// The double-byte code pages 932 and 936, built from the C library's
// converters. Each byte sequence of the code page's layout is converted once,
// when the code page is first used.
#include <iconv.h>

#include <memory>
#include <optional>
#include <vector>

#include "text/CodePagesTable.h"

namespace platform::codepages {
namespace {

// Owns one conversion descriptor and closes it on destruction; copying is disabled because two
// owners would close it twice. Check ok() before converting.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(m_cd);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

  // The conversion of all of `in`, exact and reversible; nothing otherwise.
  std::optional<std::string> convert(std::string_view in) const {
    // Puts the descriptor back into its initial state, so that an earlier failed conversion cannot
    // affect this one.
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    char out[16];
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char* outPtr = out;
    std::size_t outLeft = sizeof out;
    // iconv returns the number of irreversible conversions, or -1 on error, so only 0 means that
    // everything was converted exactly.
    if (iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft) != 0 || inLeft != 0) return std::nullopt;
    return std::string(out, outPtr);
  }

 private:
  iconv_t m_cd;
};

// Both ends are included.
struct ByteRange {
  unsigned char first, last;
};

struct Extra {
  unsigned char byte;
  char16_t unit;
};

// Describes what build() needs for one code page: the converter's name, the character for invalid
// input, and the byte ranges that open and continue a pair.
struct Layout {
  const char* iconvName;
  char32_t replacement;
  std::vector<ByteRange> leads, trails;
  // Single bytes that Windows maps and the C library leaves open.
  std::vector<Extra> extras;
};

// Fills the table in a fixed order: lead and trail ranges, single bytes, pairs, preferred
// encodings, extras. The ranges come first because the loops consult them to decide which
// sequences to try. Returns null if either converter cannot be opened.
std::unique_ptr<TableCodePage> build(const Layout& layout) {
  const Iconv decoder("UTF-16LE", layout.iconvName);
  const Iconv encoder(layout.iconvName, "UTF-16LE");
  if (!decoder.ok() || !encoder.ok()) return nullptr;

  auto page = std::make_unique<TableCodePage>(layout.replacement);
  for (const auto& r : layout.leads) page->setLeadBytes(r.first, r.last);
  for (const auto& r : layout.trails) page->setTrailBytes(r.first, r.last);

  // One BMP character, not a surrogate.
  const auto decodeUnit = [&](std::string_view bytes) -> std::optional<char16_t> {
    const auto utf16 = decoder.convert(bytes);
    // Two bytes are one UTF-16 unit. A character outside the BMP would give four and has no place
    // in the table.
    if (!utf16 || utf16->size() != 2) return std::nullopt;
    const auto unit =
        static_cast<char16_t>(static_cast<unsigned char>((*utf16)[0]) | static_cast<unsigned char>((*utf16)[1]) << 8);
    if (unit >= 0xD800 && unit <= 0xDFFF) return std::nullopt;
    return unit;
  };

  // Records the characters that already have a sequence, so that a second one is noticed.
  std::vector<bool> mapped(0x10000, false);
  std::vector<char16_t> duplicates;
  for (unsigned b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    // A lead byte has no meaning alone; its pairs are handled in the next loop.
    if (page->isLeadByte(byte)) continue;
    if (const auto unit = decodeUnit(std::string_view(reinterpret_cast<const char*>(&byte), 1))) {
      page->mapSingle(byte, *unit);
      mapped[*unit] = true;
    }
  }
  // Tries every lead with every trail: for page 936 that is 126 * 190 = 23940 pairs. Pairs the
  // converter rejects stay unmapped.
  for (unsigned lead = 0; lead < 256; ++lead) {
    if (!page->isLeadByte(static_cast<unsigned char>(lead))) continue;
    for (unsigned trail = 0; trail < 256; ++trail) {
      if (!page->isTrailByte(static_cast<unsigned char>(trail))) continue;
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      const auto unit = decodeUnit(std::string_view(pair, 2));
      if (!unit) continue;
      if (mapped[*unit]) duplicates.push_back(*unit);
      mapped[*unit] = true;
      page->mapPair(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail), *unit);
    }
  }
  // A character with several sequences is written as the C library writes it.
  for (const char16_t unit : duplicates) {
    // Low byte first, to match the encoder's UTF-16LE input: U+4E00 becomes 00 4E.
    const char utf16[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    const auto bytes = encoder.convert(std::string_view(utf16, 2));
    // A character that the C library writes as a single byte keeps the encoding already in the
    // table.
    if (!bytes || bytes->size() != 2) continue;
    const auto lead = static_cast<unsigned char>((*bytes)[0]);
    const auto trail = static_cast<unsigned char>((*bytes)[1]);
    // The C library's choice is adopted only if that pair also decodes to the same character here,
    // so the preferred encoding survives a round trip.
    if (page->lookup(lead, trail) == unit) page->preferEncoding(unit, lead, trail);
  }
  // Applied last, so an extra overrides whatever the converter gave for that byte.
  for (const auto& extra : layout.extras) page->mapSingle(extra.byte, extra.unit);
  return page;
}

}  // namespace

// Built once, on the first call, under the language's guarantee for static locals. A null result
// is kept as well, so a failed build is not tried again.
const CodePage* shiftJis932() {
  // Invalid input reads as U+30FB (katakana middle dot).
  static const auto page = build({"CP932",
                                  U'\u30FB',
                                  {{0x81, 0x9F}, {0xE0, 0xFC}},
                                  {{0x40, 0x7E}, {0x80, 0xFC}},
                                  {{0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}}});
  return page.get();
}

const CodePage* gbk936() {
  static const auto page = build({"GBK", U'?', {{0x81, 0xFE}}, {{0x40, 0x7E}, {0x80, 0xFE}}, {{0xFF, 0xF8F5}}});
  return page.get();
}

}  // namespace platform::codepages
