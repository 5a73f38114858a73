// SDK log lines to dated files in a folder.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "logger/LogOutputDevice.h"

namespace vorn {

// The first line opens a new file named after the name pattern
// "%d-%n-%y--%h%m%s--%g.log" in the folder; every later line goes to it,
// unless a line or byte limit starts the next one. With a file-count limit
// the oldest file is deleted to make room. An existing file is never
// overwritten: a taken name is passed over for the next %g number. Files are
// UTF-8, each line ended by CR LF. A file that cannot be created loses its
// lines without a report.
class CLogOutputFile : public CLogOutputDevice {
 public:
  static constexpr const char* NAME_PATTERN = "%d-%n-%y--%h%m%s--%g.log";

  CLogOutputFile();
  // Closes the files; they stay on disk.
  ~CLogOutputFile() override;

  // An 8-bit path in the ANSI code page; a "\" is appended when missing.
  // Null is ignored. Takes effect at the next new file. Initially "./".
  void setFolder(const char* folder);
  const std::string& folder() const { return m_folder; }

  // 0 for none (the initial state of all three).
  void setLineLimit(DWORD lines) { m_lineLimit = lines; }
  void setByteLimit(DWORD bytes) { m_byteLimit = bytes; }
  void setFileCountLimit(DWORD files) { m_fileCountLimit = files ? files : NO_FILE_COUNT_LIMIT; }
  void setRotation(bool enabled) { m_rotation = enabled; }

  // Expands a name pattern for the local time `when`: %d day of month, %n
  // month, %y year, %h hour, %m minute, %s second, %o day of the year, %w day
  // of the week (0 Sunday), all decimal without leading zeros, and %g the
  // counter, which is then incremented. Other escapes stay as they are.
  static std::string expandName(const char* pattern, const std::tm& when, unsigned& counter);

 private:
  static constexpr DWORD NO_FILE_COUNT_LIMIT = 0xFFFFFFFF;

  struct LogFile {
    HANDLE handle;
    std::wstring path;
  };

  void write(DWORD level, const wchar_t* line) override;
  bool needsNewFile() const;
  void startNewFile();
  // A file on a name not taken yet; INVALID_HANDLE_VALUE when none opens.
  LogFile createUnusedFile();

  std::string m_folder = "./";
  std::vector<LogFile> m_files;
  int m_current = -1;
  std::size_t m_reuseCursor = 0;
  DWORD m_lineLimit = 0;
  DWORD m_byteLimit = 0;
  DWORD m_lines = 0;
  DWORD m_bytes = 0;
  DWORD m_fileCountLimit = NO_FILE_COUNT_LIMIT;
  bool m_rotation = true;
  unsigned m_counter = 0;
};

}  // namespace vorn
