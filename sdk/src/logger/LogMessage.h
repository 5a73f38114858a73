// One record of the SDK log.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <ctime>
#include <windows.h>

namespace vorn {

// Built on the caller's stack. Texts are cut to their buffers, always
// terminated.
class CLogMessage {
 public:
  static constexpr std::size_t NAME_SIZE = 256;
  static constexpr std::size_t TEXT_SIZE = 4096;

  // sourceFile and category are 8-bit texts (cut to 255 characters); null
  // reads as empty.
  CLogMessage(std::time_t time, DWORD line, DWORD threadId, int errorNumber, const char* sourceFile,
              const char* category);

  // Sets the level and the text. The 8-bit format is read in the Windows
  // printf dialect as a wide format, so "%s" takes a wide text; the result is
  // cut to TEXT_SIZE - 1 characters.
  void format(DWORD level, const char* format, ...);
  void formatV(DWORD level, const char* format, va_list args);

  std::time_t time() const { return m_time; }
  DWORD line() const { return m_line; }
  DWORD threadId() const { return m_threadId; }
  int errorNumber() const { return m_errorNumber; }
  DWORD level() const { return m_level; }
  const wchar_t* sourceFile() const { return m_sourceFile; }
  const wchar_t* text() const { return m_text; }
  const wchar_t* category() const { return m_category; }

 private:
  std::time_t m_time;
  DWORD m_line;
  DWORD m_threadId;
  int m_errorNumber;
  DWORD m_level;
  wchar_t m_sourceFile[NAME_SIZE];
  wchar_t m_text[TEXT_SIZE];
  wchar_t m_category[NAME_SIZE];
};

}  // namespace vorn
