// The SDK's log: level filter, line pattern and named outputs.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <string>

#include "core/ThreadMutex.h"
#include "logger/LogMessage.h"
#include "logger/LogOutputDevice.h"

namespace vorn {

// Thread-safe: records are formatted and written under one lock, so lines
// of concurrent threads never mix. Outputs are not owned and must outlive
// their registration. The process's handler is CLogHandlerSingleton (Log.h).
class CLogHandler {
 public:
  static constexpr std::size_t PATTERN_SIZE = 256;
  static constexpr const char* INITIAL_PATTERN = "[%p:%t] | %M";

  // Every level on, the initial pattern, no outputs.
  CLogHandler();
  CLogHandler(const CLogHandler&) = delete;
  CLogHandler& operator=(const CLogHandler&) = delete;

  bool isEnabled(DWORD level) const { return (level & m_mask.load(std::memory_order_relaxed)) != 0; }
  // Expands the pattern for `message` and hands the line to every output
  // registered for its level, in registration order; nothing when the level
  // is masked out.
  void log(const CLogMessage& message);

  // Registers `output` as `name` for each level bit of `levels`. False, and
  // nothing changes, for a null output or name, no level bits, or a name
  // already registered.
  bool addOutput(const char* name, CLogOutputDevice* output, DWORD levels);

  void setMask(DWORD bits) { m_mask.fetch_or(bits); }
  void clearMask(DWORD bits) { m_mask.fetch_and(~bits); }
  DWORD mask() const { return m_mask.load(); }

  // The line pattern, at most PATTERN_SIZE characters (cut); null is
  // ignored. Escapes: %C category, %D date ("Dec 17 2008"), %L source line,
  // %M text, %N source file, %P level name, %T time of day (hh:mm:ss), %m the
  // C run-time's text for the record's errno, %p process id, %t thread id;
  // any other "%x" and a final "%" are copied as they are. Lines are cut to
  // CLogMessage::TEXT_SIZE - 1 characters.
  void setPattern(const char* pattern);
  std::string pattern() const;

  // "TRACE", "DEBUG", ... "EMERGENCY"; empty for anything but one level bit.
  static const wchar_t* levelName(DWORD level);

 private:
  void expand(const CLogMessage& message, wchar_t* line, std::size_t size) const;

  mutable CThreadMutex m_lock;
  std::map<std::string, CLogOutputDevice*> m_outputsByName;
  std::multimap<DWORD, CLogOutputDevice*> m_outputsByLevel;
  std::atomic<DWORD> m_mask{0xFFFFFFFF};
  std::string m_pattern = INITIAL_PATTERN;
};

}  // namespace vorn
