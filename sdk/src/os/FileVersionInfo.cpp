/*
 * Reads a file's version resource into a record of numbers and texts. read() checks the path,
 * loads the whole resource into a buffer, then takes the numbers from the fixed block and the
 * texts through queryText(), which copies them out before the buffer is released. getVersionText()
 * formats the product numbers of such a record.
 */
#include "os/FileVersionInfo.h"

#include <cwchar>
#include <vector>

namespace vorn {
namespace {

// A version resource's length field is 16 bits wide.
constexpr DWORD MAX_RESOURCE_SIZE = 0x10000;

std::wstring trimmed(const std::wstring& text) {
  const auto first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) return {};
  const auto last = text.find_last_not_of(L' ');
  return text.substr(first, last - first + 1);
}

std::wstring queryText(const std::vector<BYTE>& data, const wchar_t* name) {
  WCHAR query[64];
  // 1033 is 0x0409 and 1200 is 0x04b0, so the product name is asked for as
  // "\StringFileInfo\040904b0\ProductName".
  _snwprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\%s", 1033, 1200, name);
  query[63] = L'\0';
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), query, &value, &length) || !value) return {};
  const auto* text = static_cast<const wchar_t*>(value);
  std::size_t n = 0;
  while (n < length && n < CFileVersionInfo::MAX_TEXT_LENGTH && text[n] != L'\0') ++n;
  return std::wstring(text, n);
}

void split(DWORD high, DWORD low, std::array<WORD, 4>& out) {
  // Each DWORD holds two parts, the higher first: 0x00060001 gives 6 and 1.
  out = {HIWORD(high), LOWORD(high), HIWORD(low), LOWORD(low)};
}

}  // namespace

bool CFileVersionInfo::read(const std::wstring& path, Record& record) {
  const std::wstring file = trimmed(path);
  if (file.size() > MAX_PATH_LENGTH) return false;
  if (!file.empty() && GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return false;

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0 || size > MAX_RESOURCE_SIZE) return false;
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return false;

  void* fixed = nullptr;
  UINT fixedLength = 0;
  if (!VerQueryValueW(data.data(), L"\\", &fixed, &fixedLength) || !fixed ||
      fixedLength < sizeof(VS_FIXEDFILEINFO))
    return false;
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  // The record is first touched here, after the last check that can fail, so a false result leaves
  // it unchanged.
  split(info->dwFileVersionMS, info->dwFileVersionLS, record.fileVersion);
  split(info->dwProductVersionMS, info->dwProductVersionLS, record.productVersion);

  record.productVersionText = queryText(data, L"ProductVersion");
  record.fileVersionText = queryText(data, L"FileVersion");
  record.companyName = queryText(data, L"CompanyName");
  record.originalFilename = queryText(data, L"OriginalFilename");
  record.productName = queryText(data, L"ProductName");
  return true;
}

std::wstring CFileVersionInfo::getVersionText(const std::wstring& path) {
  Record record;
  if (!read(path, record)) return {};
  // Four numbers of at most 65535 and three dots take 23 characters, so the text fits with its
  // terminator.
  WCHAR text[32];
  _snwprintf(text, 32, L"%d.%d.%d.%d", record.productVersion[0], record.productVersion[1],
             record.productVersion[2], record.productVersion[3]);
  text[31] = L'\0';
  return text;
}

}  // namespace vorn
