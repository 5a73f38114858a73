#include "core/SDKSettings.h"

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

}  // namespace vorn
