// GetPrivateProfileStringW and GetPrivateProfileIntW over the file calls.
#include <algorithm>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

#include "platform/CaseFold.h"
#include "win/CodePages.h"
#include "win/Errors.h"
#include "win/Files.h"
#include "win/Handles.h"
#include "win/Profile.h"
#include "win/Shell.h"

namespace {

constexpr DWORD kMaxFileBytes = 1024 * 1024;
constexpr std::size_t kMaxLine = 4096;

struct Entry {
  std::wstring key;
  std::wstring value;
};
struct Section {
  std::wstring name;
  std::vector<Entry> entries;
};

// A bare name such as "app.ini" is looked for in the Windows folder. A name with a slash,
// backslash or colon goes to CreateFileW unchanged, where a relative one follows the current
// directory.
std::wstring fullName(LPCWSTR file) {
  const std::wstring name(file);
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  wchar_t windows[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, SHGFP_TYPE_CURRENT, windows) != S_OK) return name;
  return std::wstring(windows) + L"\\" + name;
}

// Returns nullopt when the file cannot be opened and an empty text when it is empty;
// GetPrivateProfileStringW sets its last error by that difference. Bytes beyond kMaxFileBytes are
// ignored.
std::optional<std::wstring> readText(LPCWSTR file) {
  const HANDLE handle = CreateFileW(fullName(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<BYTE> bytes(kMaxFileBytes);
  DWORD total = 0;
  for (DWORD got = 0; total < kMaxFileBytes; total += got) {
    // A read may deliver less than was asked for, so the loop goes on until a read fails or
    // returns nothing. A failed read keeps what arrived before it.
    if (!ReadFile(handle, bytes.data() + total, kMaxFileBytes - total, &got, nullptr) || got == 0) break;
  }
  CloseHandle(handle);
  bytes.resize(total);
  // The bytes FF FE mark little-endian UTF-16. Units are joined low byte first, so 41 00 becomes
  // "A", and an odd last byte is dropped. Files without the mark are converted from the ANSI code
  // page.
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    std::wstring text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      text += static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
    return text;
  }
  if (bytes.empty()) return std::wstring();
  const auto* ansi = reinterpret_cast<LPCSTR>(bytes.data());
  const int size = MultiByteToWideChar(CP_ACP, 0, ansi, static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi, static_cast<int>(bytes.size()), text.data(), size);
  return text;
}

std::wstring trimmed(std::wstring text) {
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t first = 0;
  while (first < text.size() && blank(text[first])) ++first;
  return text.substr(first);
}

// Keeps sections and entries in file order, duplicates included, so lookups find the first match.
// Lines before the first section header are dropped.
std::vector<Section> parse(const std::wstring& text) {
  std::vector<Section> sections;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find(L'\n', at);
    if (end == std::wstring::npos) end = text.size();
    // Only the first kMaxLine characters of a line are used. The rest is skipped, not read as a
    // new line, because at moves past the real line end.
    const std::wstring line = trimmed(text.substr(at, std::min(end - at, kMaxLine)));
    at = end + 1;
    if (line.empty() || line[0] == L';') continue;
    if (line[0] == L'[') {
      const auto close = line.find(L']');
      // For "[ab]x" the bracket closes at 3, so two characters from 1 on give "ab". Without a
      // closing bracket the rest of the line is the name.
      sections.push_back({trimmed(line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1)), {}});
      continue;
    }
    if (sections.empty()) continue;
    const auto equals = line.find(L'=');
    Entry entry;
    // Without an equals sign the whole line becomes the key and the value stays empty.
    entry.key = trimmed(line.substr(0, equals));
    if (equals != std::wstring::npos) entry.value = trimmed(line.substr(equals + 1));
    const auto& v = entry.value;
    // One pair of matching quotes is removed after trimming, so blanks inside them survive. The
    // size test keeps a lone quote from counting as both ends.
    if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front())
      entry.value = v.substr(1, v.size() - 2);
    sections.back().entries.push_back(std::move(entry));
  }
  return sections;
}

bool same(const std::wstring& a, LPCWSTR b) { return platform::foldCase(a) == platform::foldCase(std::wstring(b)); }

// size must be at least 1, or size - 1 would wrap around; GetPrivateProfileStringW turns away 0
// beforehand. The result leaves out the terminator: a value of five characters in a buffer of 4 is
// cut to three and returns 3.
DWORD copyValue(const std::wstring& value, LPWSTR out, DWORD size) {
  const auto count = std::min<std::size_t>(value.size(), size - 1);
  value.copy(out, count);
  out[count] = L'\0';
  return static_cast<DWORD>(count);
}

// Each name terminated, then one more terminator; cut to size - 2.
DWORD copyList(const std::vector<std::wstring>& names, LPWSTR out, DWORD size) {
  std::wstring list;
  for (const auto& name : names) list += name + L'\0';
  if (size < 2) {
    if (size == 1) out[0] = L'\0';
    return 0;
  }
  // With the names "ab" and "c" the list takes 5 characters and needs 6. A buffer of 4 gets "ab"
  // and two terminators, and the result is 2.
  if (list.size() + 1 > size) {
    list.resize(size - 2);
    list += L'\0';
    list.copy(out, list.size());
    out[size - 1] = L'\0';
    return size - 2;
  }
  list.copy(out, list.size());
  out[list.size()] = L'\0';
  return static_cast<DWORD>(list.empty() ? 0 : list.size());
}

const Section* findSection(const std::vector<Section>& sections, LPCWSTR name) {
  for (const auto& section : sections)
    if (same(section.name, name)) return &section;
  return nullptr;
}

}  // namespace

// A null section name lists the sections, and a null key name lists the keys of one section.
// Otherwise the value is copied, or the default without its trailing spaces. The file is read and
// parsed again on each call, so changes to it show at once.
DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName) {
  if (!lpReturnedString || nSize == 0 || !lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto text = readText(lpFileName);
  const auto sections = text ? parse(*text) : std::vector<Section>{};
  if (!lpAppName) {
    std::vector<std::wstring> names;
    for (const auto& section : sections) names.push_back(section.name);
    return copyList(names, lpReturnedString, nSize);
  }
  const Section* section = findSection(sections, lpAppName);
  if (!lpKeyName) {
    std::vector<std::wstring> keys;
    if (section)
      for (const auto& entry : section->entries) keys.push_back(entry.key);
    return copyList(keys, lpReturnedString, nSize);
  }
  if (section) {
    for (const auto& entry : section->entries)
      if (same(entry.key, lpKeyName)) return copyValue(entry.value, lpReturnedString, nSize);
  }
  std::wstring fallback = lpDefault ? lpDefault : L"";
  while (!fallback.empty() && fallback.back() == L' ') fallback.pop_back();
  SetLastError(text ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  return copyValue(fallback, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
  constexpr wchar_t kMissing[] = L"\x1F";  // no key holds a control character
  wchar_t value[64];
  GetPrivateProfileStringW(lpAppName, lpKeyName, kMissing, value, 64, lpFileName);
  // The marker comes back only when the default was used. A key that exists with an empty value
  // therefore yields 0, not nDefault.
  if (std::wstring(value) == kMissing) return static_cast<UINT>(nDefault);
  const wchar_t* at = value;
  while (*at == L' ' || *at == L'\t') ++at;
  const bool negative = *at == L'-';
  if (*at == L'-' || *at == L'+') ++at;
  // Digits are read until the first other character, so "12abc" gives 12. The mask keeps the low
  // 32 bits at each step: 4294967297 becomes 1.
  unsigned long long number = 0;
  if (at[0] == L'0' && (at[1] == L'x' || at[1] == L'X')) {
    for (at += 2; std::iswxdigit(*at); ++at)
      number = (number * 16 + static_cast<unsigned>(std::iswdigit(*at) ? *at - L'0' : (std::towlower(*at) - L'a' + 10))) & 0xFFFFFFFFull;
  } else {
    for (; std::iswdigit(*at); ++at) number = (number * 10 + static_cast<unsigned>(*at - L'0')) & 0xFFFFFFFFull;
  }
  const auto result = static_cast<UINT>(number);
  // Negation is done in unsigned arithmetic, which wraps by definition: "-1" gives 0xFFFFFFFF.
  return negative ? 0u - result : result;
}
