/*
 * Converts text between UTF-16 and UTF-8, between UTF-16 and the system's ANSI code page, and from
 * UTF-16 to a fixed-size password or an MD5 digest. The policies share one pattern: they reset the
 * output first, refuse a null source and report trouble as STATUS_INTERNAL_ERROR. The UTF policies
 * are strict and clear the output on malformed input instead of substituting characters. The
 * password convertor builds on a narrow policy and its reverse, to prove that nothing was lost.
 */
#include "vorn/StringConvertor.h"

#include <md5.h>

#include <cstring>
#include <cwchar>

#include "core/CodePageText.h"

namespace vorn {

namespace {

bool isHighSurrogate(DWORD unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(DWORD unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The lead byte tells the length and the following bytes carry six bits apiece: 0x20AC becomes E2
// 82 AC. Surrogates are not tested here; the caller has to join or refuse them first.
void appendUtf8(DWORD codePoint, std::string& out) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

// One well-formed UTF-8 sequence at `p` (Unicode's table of well-formed
// byte sequences); advances `p`. False for anything else, a cut sequence
// included (the terminator is no continuation byte).
bool decodeUtf8(const unsigned char*& p, DWORD& codePoint) {
  const unsigned char lead = *p;
  int continuation = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) {
    codePoint = lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above 0x10FFFF
  } else {
    return false;
  }
  ++p;
  for (int i = 0; i < continuation; ++i, ++p) {
    if (*p < low || *p > high) return false;
    // The narrowed bounds hold for the second byte alone; later ones may be anything from 0x80 to
    // 0xBF.
    low = 0x80;
    high = 0xBF;
    codePoint = (codePoint << 6) | (*p & 0x3F);
  }
  return true;
}

}  // namespace

STATUS TUTFConversionPolicy<WCHAR, CHAR>::convert(source_type source, buffer_type& out) {
  out.clear();
  if (!source) return STATUS_INTERNAL_ERROR;
  for (const WCHAR* p = source; *p != L'\0'; ++p) {
    const DWORD unit = static_cast<DWORD>(*p);
    // High surrogates take their partner with them below, so a low one met here stands alone and
    // is an error.
    if (unit > 0xFFFF || isLowSurrogate(unit)) {
      out.clear();
      return STATUS_INTERNAL_ERROR;
    }
    if (isHighSurrogate(unit)) {
      // Reading p[1] stays in bounds: at the end of the text it is the terminator, which is no low
      // surrogate.
      const DWORD next = static_cast<DWORD>(p[1]);
      if (!isLowSurrogate(next)) {
        out.clear();
        return STATUS_INTERNAL_ERROR;
      }
      // Ten bits come from each half: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      appendUtf8(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), out);
      ++p;
    } else {
      appendUtf8(unit, out);
    }
  }
  return STATUS_OK;
}

STATUS TUTFConversionPolicy<CHAR, WCHAR>::convert(source_type source, buffer_type& out) {
  out.clear();
  if (!source) return STATUS_INTERNAL_ERROR;
  const auto* p = reinterpret_cast<const unsigned char*>(source);
  while (*p != 0) {
    DWORD codePoint = 0;
    if (!decodeUtf8(p, codePoint)) {
      out.clear();
      return STATUS_INTERNAL_ERROR;
    }
    if (codePoint >= 0x10000) {
      codePoint -= 0x10000;
      out.push_back(static_cast<WCHAR>(0xD800 + (codePoint >> 10)));
      out.push_back(static_cast<WCHAR>(0xDC00 + (codePoint & 0x3FF)));
    } else {
      out.push_back(static_cast<WCHAR>(codePoint));
    }
  }
  return STATUS_OK;
}

STATUS WideToMulti::convert(source_type source, buffer_type& out) {
  // Starts as a lone terminator, so a null source leaves an empty string.
  out.assign(1, '\0');
  if (!source) return STATUS_INTERNAL_ERROR;
  const std::size_t length = std::wcslen(source);
  if (!detail::wideToCodePage(source, length, CP_ACP, out)) return STATUS_INTERNAL_ERROR;
  // A result of just the terminator for a non-empty source means the text was lost, and counts as
  // a failure.
  return (length != 0 && out.size() == 1) ? STATUS_INTERNAL_ERROR : STATUS_OK;
}

STATUS MultiToWide::convert(source_type source, buffer_type& out) {
  out.assign(1, L'\0');
  if (!source) return STATUS_INTERNAL_ERROR;
  const std::size_t length = std::strlen(source);
  if (!detail::codePageToWide(source, length, CP_ACP, out)) return STATUS_INTERNAL_ERROR;
  return (length != 0 && out.size() == 1) ? STATUS_INTERNAL_ERROR : STATUS_OK;
}

// Converts back and compares, because a code page may replace characters it lacks; without this,
// different passwords could end up as the same bytes. The first conversion must come before the
// comparison, as it turns away a null source.
template <class TNarrowPolicy>
STATUS TKAVPasswordConvertor<TNarrowPolicy>::convert(source_type source, buffer_type& out) {
  out.fill('\0');
  typename TNarrowPolicy::buffer_type narrow;
  if (TNarrowPolicy::convert(source, narrow) != STATUS_OK) return STATUS_INTERNAL_ERROR;
  const std::size_t length = TNarrowPolicy::size(narrow);
  if (length > KAV_PASSWORD_LEN) return STATUS_INTERNAL_ERROR;
  using TWidePolicy = typename TNarrowPolicy::reverse_policy;
  typename TWidePolicy::buffer_type back;
  if (TWidePolicy::convert(TNarrowPolicy::data(narrow), back) != STATUS_OK ||
      std::wcscmp(TWidePolicy::data(back), source) != 0) {
    return STATUS_INTERNAL_ERROR;
  }
  // Copies just the password's bytes; what follows them in `out` keeps the zeros of the fill.
  std::memcpy(out.data(), TNarrowPolicy::data(narrow), length);
  return STATUS_OK;
}

// The template's body is visible in this file alone, so another narrow policy needs its own
// instantiation here.
template struct TKAVPasswordConvertor<WideToMulti>;

// Hashes the UTF-16 units low byte first, terminator included: "A" is hashed as 41 00 00 00.
// Changing the byte order or leaving out the terminator would change every digest.
STATUS CStringToMD5ConversionPolicy::convert(source_type source, buffer_type& out) {
  out.fill(0);
  if (!source) return STATUS_INTERNAL_ERROR;
  const std::size_t units = std::wcslen(source) + 1;
  TSecureVector<BYTE> bytes;
  bytes.reserve(units * 2);
  for (std::size_t i = 0; i < units; ++i) {
    const auto unit = static_cast<DWORD>(source[i]);
    if (unit > 0xFFFF) return STATUS_INTERNAL_ERROR;  // no UTF-16 code unit
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>((unit >> 8) & 0xFF));
  }
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, bytes.data(), bytes.size());
  MD5Final(out.data(), &context);
  // MD5 buffers input in its context, which may therefore still hold part of the text.
  SecureWipe(&context, sizeof(context));
  return STATUS_OK;
}

}  // namespace vorn
