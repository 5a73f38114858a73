// The SDK's settings in the registry: HKEY_CURRENT_USER "SOFTWARE\VORN\SDK".
#pragma once

#include <optional>
#include <string>
#include <windows.h>

namespace vorn {

// Read anew at each call. Thread-safe.
class CSDKSettings {
 public:
  static constexpr const wchar_t* KEY = L"SOFTWARE\\VORN\\SDK";
  static constexpr std::size_t MAX_LOG_FILE_PATH = 255;

  // True when the DWORD value "Logger" is 1.
  static bool isFullLoggingOn();
  // The string value "LogFilePath"; nothing when it is missing, not a
  // string, or longer than MAX_LOG_FILE_PATH characters.
  static std::optional<std::wstring> logFilePath();
  // The string value `name` when it holds exactly `length` printable ASCII
  // characters (a stored terminator aside); nothing otherwise. For secrets:
  // the buffers it passes through are wiped.
  static std::optional<std::string> asciiValue(const wchar_t* name, std::size_t length);
};

}  // namespace vorn
