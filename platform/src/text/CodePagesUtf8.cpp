#include "text/CodePagesCodec.h"

namespace platform::codepages {
namespace {

// UTF-8 as Windows reads it: ill-formed input gives one U+FFFD for each maximal
// ill-formed subsequence (a lead byte and the continuation bytes that could
// still have followed it), never a surrogate or a value above U+10FFFF.
class Utf8CodePage final : public CodePage {
 public:
  Decoded decode(std::string_view in) const override {
    const auto lead = static_cast<unsigned char>(in[0]);
    if (lead < 0x80) return {1, lead, true};
    std::size_t continuations = 0;
    char32_t cp = 0;
    // Bounds of the first continuation byte; they exclude overlong forms,
    // surrogates and values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuations = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuations = 2;
      cp = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuations = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return {1, kReplacement, false};
    }
    std::size_t taken = 1;
    for (; taken <= continuations; ++taken) {
      if (taken >= in.size()) return {taken, kReplacement, false};
      const auto byte = static_cast<unsigned char>(in[taken]);
      if (byte < low || byte > high) return {taken, kReplacement, false};
      low = 0x80;
      high = 0xBF;
      cp = (cp << 6) | (byte & 0x3F);
    }
    return {taken, cp, true};
  }

  std::size_t encode(char32_t cp, char* out) const override {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    if (cp < 0x80) {
      out[0] = static_cast<char>(cp);
      return 1;
    }
    if (cp < 0x800) {
      out[0] = static_cast<char>(0xC0 | (cp >> 6));
      out[1] = static_cast<char>(0x80 | (cp & 0x3F));
      return 2;
    }
    if (cp < 0x10000) {
      out[0] = static_cast<char>(0xE0 | (cp >> 12));
      out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (cp & 0x3F));
      return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
  }

  bool isLeadByte(unsigned char) const override { return false; }
};

}  // namespace

const CodePage& utf8() {
  static const Utf8CodePage page;
  return page;
}

}  // namespace platform::codepages
