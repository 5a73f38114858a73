// Conversions between the SDK's wide (UTF-16) text and the 8-bit forms that
// drives store: UTF-8, the system ANSI code page, the older family's 16-byte
// password form and the MD5 password digest.
#pragma once

#include <cstddef>
#include <string>

#include <windows.h>

#include "vorn/SecureBuffer.h"
#include "vorn/Status.h"

namespace vorn {

// A conversion done in the constructor. The object owns its result and
// reports 0 or 105 (failure; the data is then empty). Policies give:
//   source_type, char_type, buffer_type,
//   static STATUS convert(source_type, buffer_type&),
//   static const char_type* data(const buffer_type&),
//   static std::size_t size(const buffer_type&).
// A null source fails.
template <class TPolicy>
class TStringConvertor {
 public:
  using source_type = typename TPolicy::source_type;
  using char_type = typename TPolicy::char_type;

  explicit TStringConvertor(source_type source) : m_status(TPolicy::convert(source, m_buffer)) {}
  TStringConvertor(const TStringConvertor&) = delete;
  TStringConvertor& operator=(const TStringConvertor&) = delete;

  // Never null.
  const char_type* getData() const { return TPolicy::data(m_buffer); }
  STATUS getStatus() const { return m_status; }
  // Elements of the result without a terminator.
  std::size_t getSize() const { return TPolicy::size(m_buffer); }

 private:
  typename TPolicy::buffer_type m_buffer;
  STATUS m_status;
};

// Strict UTF-16 <-> UTF-8: lone or reversed surrogates, units above 0xFFFF,
// overlong forms, encoded surrogates, values above 0x10FFFF and cut
// sequences fail. Results are terminated.
template <class TFrom, class TTo>
struct TUTFConversionPolicy;

template <>
struct TUTFConversionPolicy<WCHAR, CHAR> {
  using source_type = LPCWSTR;
  using char_type = CHAR;
  using buffer_type = std::string;
  static STATUS convert(source_type source, buffer_type& out);
  static const char_type* data(const buffer_type& out) { return out.c_str(); }
  static std::size_t size(const buffer_type& out) { return out.size(); }
};

template <>
struct TUTFConversionPolicy<CHAR, WCHAR> {
  using source_type = LPCSTR;
  using char_type = WCHAR;
  using buffer_type = std::wstring;
  static STATUS convert(source_type source, buffer_type& out);
  static const char_type* data(const buffer_type& out) { return out.c_str(); }
  static std::size_t size(const buffer_type& out) { return out.size(); }
};

// The system ANSI code page. An empty source gives an empty result and 0; a
// source that converts to nothing gives 105. Characters the code page lacks
// are replaced as the system does. The buffers are wiped when freed.
struct MultiToWide;

struct WideToMulti {
  using reverse_policy = MultiToWide;
  using source_type = LPCWSTR;
  using char_type = CHAR;
  using buffer_type = TSecureVector<CHAR>;  // the text and its terminator
  static STATUS convert(source_type source, buffer_type& out);
  static const char_type* data(const buffer_type& out) { return out.empty() ? "" : out.data(); }
  static std::size_t size(const buffer_type& out) { return out.empty() ? 0 : out.size() - 1; }
};

struct MultiToWide {
  using source_type = LPCSTR;
  using char_type = WCHAR;
  using buffer_type = TSecureVector<WCHAR>;  // the text and its terminator
  static STATUS convert(source_type source, buffer_type& out);
  static const char_type* data(const buffer_type& out) { return out.empty() ? L"" : out.data(); }
  static std::size_t size(const buffer_type& out) { return out.empty() ? 0 : out.size() - 1; }
};

inline constexpr std::size_t KAV_PASSWORD_LEN = 16;

// The older family's password form: the password in the 8-bit form of
// TNarrowPolicy (whose reverse_policy converts back), zero-padded to 16 bytes (no terminator at 16). A password
// whose 8-bit form is longer than 16 bytes, or that the code page cannot
// carry exactly (it would not convert back to itself), fails: a cut or
// replaced password would let another one log in.
template <class TNarrowPolicy>
struct TKAVPasswordConvertor {
  using source_type = LPCWSTR;
  using char_type = CHAR;
  using buffer_type = TSecureArray<CHAR, KAV_PASSWORD_LEN>;
  static STATUS convert(source_type source, buffer_type& out);
  static const char_type* data(const buffer_type& out) { return out.data(); }
  static std::size_t size(const buffer_type&) { return KAV_PASSWORD_LEN; }
};

inline constexpr std::size_t MD5_DIGEST_LEN = 16;

// MD5 (RFC 1321) of the password's UTF-16LE code units and the two bytes of
// its terminator. An element above 0xFFFF (no UTF-16 unit) fails.
struct CStringToMD5ConversionPolicy {
  using source_type = LPCWSTR;
  using char_type = BYTE;
  using buffer_type = TSecureArray<BYTE, MD5_DIGEST_LEN>;
  static STATUS convert(source_type source, buffer_type& out);
  static const char_type* data(const buffer_type& out) { return out.data(); }
  static std::size_t size(const buffer_type&) { return MD5_DIGEST_LEN; }
};

using CUTF8Convertor = TStringConvertor<TUTFConversionPolicy<WCHAR, CHAR>>;
using CUTF16Convertor = TStringConvertor<TUTFConversionPolicy<CHAR, WCHAR>>;
using CMultiByteConvertor = TStringConvertor<WideToMulti>;
using CWideCharConvertor = TStringConvertor<MultiToWide>;
using CKAVPasswordConvertor = TStringConvertor<TKAVPasswordConvertor<WideToMulti>>;
using CMD5Convertor = TStringConvertor<CStringToMD5ConversionPolicy>;

}  // namespace vorn
