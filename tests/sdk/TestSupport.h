// Helpers shared by the SDK tests.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include <windows.h>

#include "logger/Log.h"
#include "logger/LogOutputDevice.h"

namespace sdktest {

// Collects the debugger output while it lives, split into lines.
class DebugCapture {
 public:
  DebugCapture() {
    m_previous = platform::setDebugOutputSink([this](std::wstring_view text) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_text.append(text);
    });
  }
  ~DebugCapture() { platform::setDebugOutputSink(std::move(m_previous)); }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  std::vector<std::wstring> lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = m_text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
      lines.push_back(m_text.substr(start, end - start));
    return lines;
  }
  // Lines that contain `part`.
  std::vector<std::wstring> linesWith(std::wstring_view part) const {
    std::vector<std::wstring> found;
    for (auto& line : lines())
      if (line.find(part) != std::wstring::npos) found.push_back(line);
    return found;
  }

 private:
  mutable std::mutex m_mutex;
  std::wstring m_text;
  platform::DebugOutputSink m_previous;
};

// Records what the log handler hands to it.
class RecordingOutput : public vorn::CLogOutputDevice {
 public:
  std::vector<std::wstring> lines;
  std::vector<DWORD> levels;

 private:
  void write(DWORD level, const wchar_t* line) override {
    levels.push_back(level);
    lines.emplace_back(line);
  }
};

// The SDK log's lines at every level, from the first call on, for the rest
// of the process; tests clear its lines when they start. Not thread-safe:
// for tests in which only the test's thread logs.
inline RecordingOutput& processLog() {
  static RecordingOutput* output = [] {
    auto* recording = new RecordingOutput;
    vorn::CLogHandlerSingleton::instance().addOutput("test-capture", recording, vorn::LOG_ALL_LEVELS);
    return recording;
  }();
  return *output;
}

// How many lines of processLog() contain `part`.
inline std::size_t timesLogged(std::wstring_view part) {
  const auto& lines = processLog().lines;
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::wstring& line) { return line.find(part) != std::wstring::npos; }));
}

inline void setUserValue(const wchar_t* name, DWORD value) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\VORN\\SDK", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(key);
}

// Stores the text's elements as they are, with or without a terminator.
inline void setUserString(const wchar_t* name, const std::wstring& text, bool terminated = true) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\VORN\\SDK", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + (terminated ? 1 : 0)) * sizeof(WCHAR)));
  RegCloseKey(key);
}

}  // namespace sdktest
