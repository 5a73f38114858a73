#include "core/SDKSettings.h"

#include <cstring>

namespace vorn {
namespace {

class SettingsKey {
 public:
  SettingsKey() {
    if (RegOpenKeyExW(HKEY_CURRENT_USER, CSDKSettings::KEY, 0, KEY_READ, &m_key) != ERROR_SUCCESS) m_key = nullptr;
  }
  ~SettingsKey() {
    if (m_key) RegCloseKey(m_key);
  }
  SettingsKey(const SettingsKey&) = delete;
  SettingsKey& operator=(const SettingsKey&) = delete;

  // Reads at most `size` bytes of the value; the byte count read, or nothing.
  std::optional<DWORD> read(const wchar_t* name, DWORD expectedType, void* data, DWORD size) const {
    DWORD type = 0;
    if (!m_key || RegQueryValueExW(m_key, name, nullptr, &type, static_cast<BYTE*>(data), &size) != ERROR_SUCCESS ||
        type != expectedType)
      return std::nullopt;
    return size;
  }

 private:
  HKEY m_key = nullptr;
};

}  // namespace

bool CSDKSettings::isFullLoggingOn() {
  DWORD value = 0;
  const auto size = SettingsKey().read(L"Logger", REG_DWORD, &value, sizeof(value));
  return size == sizeof(value) && value == 1;
}

std::optional<std::wstring> CSDKSettings::logFilePath() {
  // One element more than the longest path, for a stored terminator.
  WCHAR path[MAX_LOG_FILE_PATH + 1] = {};
  const auto size = SettingsKey().read(L"LogFilePath", REG_SZ, path, sizeof(path));
  if (!size) return std::nullopt;
  std::size_t length = 0;
  const std::size_t units = *size / sizeof(WCHAR);
  while (length < units && path[length] != L'\0') ++length;
  if (length > MAX_LOG_FILE_PATH) return std::nullopt;
  return std::wstring(path, length);
}

std::optional<std::string> CSDKSettings::asciiValue(const wchar_t* name, std::size_t length) {
  // Room for the text, a terminator and one element more, so that a longer
  // value does not fit.
  std::wstring stored(length + 2, L'\0');
  const auto size = SettingsKey().read(name, REG_SZ, stored.data(), static_cast<DWORD>(stored.size() * sizeof(WCHAR)));
  std::optional<std::string> text;
  if (size) {
    std::size_t units = *size / sizeof(WCHAR);
    if (units > 0 && stored[units - 1] == L'\0') --units;
    bool printable = units == length;
    for (std::size_t i = 0; printable && i < units; ++i) printable = stored[i] >= 0x20 && stored[i] <= 0x7E;
    if (printable) text = std::string(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(units));
  }
  explicit_bzero(stored.data(), stored.size() * sizeof(WCHAR));
  return text;
}

}  // namespace vorn
