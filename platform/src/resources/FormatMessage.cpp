// FormatMessageW from a string with an argument array.
#include <cwctype>
#include <string>

#include "platform/Format.h"
#include "win/Errors.h"
#include "win/Resources.h"

namespace {

// The longest text accepted between the two exclamation marks of an insert.
constexpr std::size_t kMaxInsertFormat = 16;

// One insert's argument in its printf form ("s" when none was given).
bool formatInsert(const std::wstring& printfForm, DWORD_PTR argument, std::wstring& out) {
  const std::wstring format = L"%" + printfForm;
  // Needs a non-empty form; the caller refuses "!!" and otherwise supplies "s".
  const wchar_t conversion = printfForm.back();
  // The width of the value passed has to match what the format will read, so a 64-bit prefix
  // selects the 64-bit call below.
  const bool wide64 = printfForm.find(L"I64") != std::wstring::npos || printfForm.find(L"ll") != std::wstring::npos;
  switch (conversion) {
    case L's':
    case L'S':
      out += platform::formatW(format.c_str(), reinterpret_cast<const void*>(argument));
      return true;
    case L'd':
    case L'i':
    case L'u':
    case L'x':
    case L'X':
    case L'o':
    case L'c':
    case L'C':
      if (wide64)
        out += platform::formatW(format.c_str(), static_cast<unsigned long long>(argument));
      else
        out += platform::formatW(format.c_str(), static_cast<unsigned>(argument));
      return true;
    case L'p':
      out += platform::formatW(format.c_str(), reinterpret_cast<const void*>(argument));
      return true;
    // Other conversions, floating-point ones included, make the whole call fail.
    default:
      return false;
  }
}

}  // namespace

// Builds the result in a local string and copies it at the end, so a failing call leaves the
// caller's buffer untouched. It returns the length without the terminator, or 0 with the last
// error set.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD, DWORD, LPWSTR lpBuffer, DWORD nSize,
                     va_list* Arguments) {
  const DWORD known = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS |
                      FORMAT_MESSAGE_MAX_WIDTH_MASK;
  const bool ignoreInserts = dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS;
  if ((dwFlags & ~known) || !(dwFlags & FORMAT_MESSAGE_FROM_STRING) || !lpSource || !lpBuffer || nSize == 0 ||
      (!ignoreInserts && !(dwFlags & FORMAT_MESSAGE_ARGUMENT_ARRAY))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With an array the caller passes DWORD_PTR values; how many is not said,
  // so an insert reads only as far as the highest number the text names.
  const auto* arguments = reinterpret_cast<const DWORD_PTR*>(Arguments);
  const std::wstring source(static_cast<LPCWSTR>(lpSource));
  std::wstring out;
  for (std::size_t i = 0; i < source.size(); ++i) {
    // The text no longer fits, so the rest is not expanded; the size check after the loop reports
    // it.
    if (out.size() >= nSize) break;
    const wchar_t c = source[i];
    // A lone % at the very end is copied as it is.
    if (c != L'%' || i + 1 >= source.size()) {
      out += c;
      continue;
    }
    const wchar_t next = source[++i];
    // %0 ends the message. It also means that an insert number below starts with a digit other
    // than 0, so `number - 1` is not negative.
    if (next == L'0') break;
    if (next == L'n') {
      out += L"\r\n";
      continue;
    }
    if (!std::iswdigit(next)) {
      out += next;  // %% %. %! and any other character
      continue;
    }
    std::size_t start = i - 1;
    int number = next - L'0';
    // At most two digits count: "%123" is insert 12 followed by the character 3.
    if (i + 1 < source.size() && std::iswdigit(source[i + 1])) number = number * 10 + (source[++i] - L'0');
    std::wstring printfForm = L"s";
    // In "%1!08x!" the form is "08x", and `i` moves to the closing mark. An unclosed, empty or
    // overlong form is an error.
    if (i + 1 < source.size() && source[i + 1] == L'!') {
      const auto close = source.find(L'!', i + 2);
      if (close == std::wstring::npos || close == i + 2 || close - (i + 2) > kMaxInsertFormat) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      printfForm = source.substr(i + 2, close - (i + 2));
      i = close;
    }
    // The insert is copied back whole, from its % through any closing mark, so that a later pass
    // can still expand it.
    if (ignoreInserts) {
      out += source.substr(start, i + 1 - start);
      continue;
    }
    if (!arguments || !formatInsert(printfForm, arguments[number - 1], out)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  // Five characters need an nSize of at least 6, because the terminator takes a place too.
  if (out.size() >= nSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  out.copy(lpBuffer, out.size());
  lpBuffer[out.size()] = L'\0';
  return static_cast<DWORD>(out.size());
}
