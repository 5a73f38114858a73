/*
 * Checks the arguments of the Win32 conversion functions, runs the codec over the whole text and
 * then either reports the length or copies the result. Both directions convert into a temporary
 * string first, so a buffer that is too small is left untouched. The ANSI code page comes from the
 * machine's profile, and the OEM code page is derived from it.
 */
#include "win/CodePages.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "text/CodePagesCodec.h"
#include "platform/Machine.h"
#include "win/Errors.h"

namespace {

int fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Treats both ranges as half-open, so buffers that merely touch do not overlap: for 0 to 4 and 4
// to 8 the second test, 4 < 4, is false.
bool overlap(const void* a, std::size_t aBytes, const void* b, std::size_t bBytes) {
  const auto x = reinterpret_cast<std::uintptr_t>(a);
  const auto y = reinterpret_cast<std::uintptr_t>(b);
  return x < y + bBytes && y < x + aBytes;
}

// Copies a finished conversion into the caller's buffer, or sizes it.
template <class Char>
int deliver(const std::basic_string<Char>& text, Char* out, int capacity) {
  // The Win32 functions return an int, so a longer result could not be reported.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return fail(ERROR_INSUFFICIENT_BUFFER);
  const int length = static_cast<int>(text.size());
  if (capacity == 0) return length;
  if (length > capacity) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::copy(text.begin(), text.end(), out);
  return length;
}

}  // namespace

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  const auto* page = platform::codepages::find(CodePage);
  if (!page || !lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr))
    return fail(ERROR_INVALID_PARAMETER);
  // Comparing addresses works because utf8() returns a single object. It also applies the UTF-8
  // rules when CP_ACP resolves to UTF-8.
  const DWORD allowed =
      page == &platform::codepages::utf8() ? MB_ERR_INVALID_CHARS : MB_PRECOMPOSED | MB_ERR_INVALID_CHARS;
  if (dwFlags & ~allowed) return fail(ERROR_INVALID_FLAGS);
  // With -1 the terminator is counted and converted too, so "abc" has length 4. The bound on the
  // scan keeps the length within INT_MAX.
  const std::size_t length =
      cbMultiByte == -1 ? strnlen(lpMultiByteStr, INT_MAX - 1) + 1 : static_cast<std::size_t>(cbMultiByte);
  // A size query writes no text, so it skips this check.
  if (cchWideChar > 0 &&
      overlap(lpMultiByteStr, length, lpWideCharStr, static_cast<std::size_t>(cchWideChar) * sizeof(WCHAR)))
    return fail(ERROR_INVALID_PARAMETER);

  const auto result = platform::codepages::toWide(*page, std::string_view(lpMultiByteStr, length));
  if (result.invalid && (dwFlags & MB_ERR_INVALID_CHARS)) return fail(ERROR_NO_UNICODE_TRANSLATION);
  return deliver(result.text, lpWideCharStr, cchWideChar);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  const auto* page = platform::codepages::find(CodePage);
  if (!page || !lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr))
    return fail(ERROR_INVALID_PARAMETER);
  const bool utf8 = page == &platform::codepages::utf8();
  // UTF-8 accepts neither default-character argument, not even a pointer that only asks whether
  // one was used.
  if (utf8 && (lpDefaultChar || lpUsedDefaultChar)) return fail(ERROR_INVALID_PARAMETER);
  if (dwFlags & ~(utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS)) return fail(ERROR_INVALID_FLAGS);
  const std::size_t length =
      cchWideChar == -1 ? wcsnlen(lpWideCharStr, INT_MAX - 1) + 1 : static_cast<std::size_t>(cchWideChar);
  if (cbMultiByte > 0 &&
      overlap(lpWideCharStr, length * sizeof(WCHAR), lpMultiByteStr, static_cast<std::size_t>(cbMultiByte)))
    return fail(ERROR_INVALID_PARAMETER);

  // A default character that opens a double-byte character takes its trail byte.
  std::string_view defaultChar = "?";
  if (lpDefaultChar) {
    // The second byte is taken only if it is not the terminator; a lone lead byte is used by
    // itself.
    const bool pair = page->isLeadByte(static_cast<unsigned char>(lpDefaultChar[0])) && lpDefaultChar[1] != 0;
    defaultChar = std::string_view(lpDefaultChar, pair ? 2 : 1);
  }
  const auto result = platform::codepages::toNarrow(*page, std::wstring_view(lpWideCharStr, length), defaultChar);
  if (result.invalid && (dwFlags & WC_ERR_INVALID_CHARS)) return fail(ERROR_NO_UNICODE_TRANSLATION);
  // Set before delivery, so the caller gets the answer from a size query and when the buffer
  // proves too small.
  if (lpUsedDefaultChar) *lpUsedDefaultChar = result.usedDefault ? TRUE : FALSE;
  return deliver(result.text, lpMultiByteStr, cbMultiByte);
}

UINT GetACP() { return platform::Machine::instance().profile().ansiCodePage; }

// The double-byte pages 932 and 936 serve as both ANSI and OEM page; every other ANSI page is
// paired with 437.
UINT GetOEMCP() {
  const UINT ansi = GetACP();
  return ansi == 932 || ansi == 936 ? ansi : 437;
}

BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar) {
  const auto* page = platform::codepages::find(CodePage);
  if (!page) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return page->isLeadByte(TestChar) ? TRUE : FALSE;
}

// CP_ACP is resolved to the profile's code page during the lookup.
BOOL IsDBCSLeadByte(BYTE TestChar) { return IsDBCSLeadByteEx(CP_ACP, TestChar); }
