// A table-driven single- or double-byte code page. It is filled once by its
// builder and is immutable (and thread-safe) after that.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "text/CodePagesCodec.h"

namespace platform::codepages {

class TableCodePage final : public CodePage {
 public:
  // `replacement` stands for ill-formed input.
  explicit TableCodePage(char32_t replacement);

  // A byte that is a character by itself, mapped both ways.
  void mapSingle(unsigned char byte, char16_t unit);
  // Bytes that open a double-byte character, and the bytes that may follow one.
  void setLeadBytes(unsigned char first, unsigned char last);
  void setTrailBytes(unsigned char first, unsigned char last);
  // A double-byte character; the encoder keeps the first sequence mapped to a
  // character unless preferEncoding() chooses another.
  void mapPair(unsigned char lead, unsigned char trail, char16_t unit);
  void preferEncoding(char16_t unit, unsigned char lead, unsigned char trail);
  bool isTrailByte(unsigned char byte) const { return m_trail[byte]; }
  // The character of a sequence of one or two bytes, 0 when it has none.
  char16_t lookup(unsigned char lead, unsigned char trail) const;

  Decoded decode(std::string_view in) const override;
  std::size_t encode(char32_t codePoint, char* out) const override;
  bool isLeadByte(unsigned char byte) const override { return m_lead[byte]; }

 private:
  static constexpr char16_t kNone = 0xFFFF;

  char32_t m_replacement;
  std::array<char16_t, 256> m_single;
  std::array<bool, 256> m_lead{};
  std::array<bool, 256> m_trail{};
  // By lead << 8 | trail; 0 where there is no character. Empty for
  // single-byte code pages.
  std::vector<char16_t> m_pairs;
  // The bytes of each BMP character: below 0x100 one byte, else lead << 8 |
  // trail; 0 where there are none (U+0000 is always the byte 0).
  std::vector<std::uint16_t> m_bytes;
};

}  // namespace platform::codepages
