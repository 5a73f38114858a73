/*
 * Expands a message into one line by the pattern and gives it to the outputs registered for its
 * level. log takes the lock, has expand fill a fixed buffer through LineWriter, then walks the
 * level's entries; addOutput and setPattern change the outputs and the pattern under the same
 * lock, so a line is built from one whole pattern. expand takes no lock itself and relies on its
 * caller for that.
 */
#include "logger/LogHandler.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "core/MutexLock.h"
#include "vorn/LogLevel.h"

namespace vorn {
namespace {

// Appends to a fixed line buffer, never past its last element.
class LineWriter {
 public:
  LineWriter(wchar_t* line, std::size_t size) : m_line(line), m_size(size) {}

  void put(wchar_t c) {
    // Keeps one element back for terminate: with size 4, "abcdef" is cut to "abc" and the
    // terminator goes at index 3.
    if (m_length + 1 < m_size) m_line[m_length++] = c;
  }
  void put(std::wstring_view text) {
    for (wchar_t c : text) put(c);
  }
  // 8-bit ASCII text, one wide character per byte.
  void putBytes(std::string_view text) {
    for (char c : text) put(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  }
  void putNumber(unsigned long long value) { putBytes(std::to_string(value)); }
  void terminate() { m_line[m_length] = L'\0'; }

 private:
  wchar_t* m_line;
  std::size_t m_size;
  std::size_t m_length = 0;
};

// The C run-time's asctime text of `time` in local time, such as
// "Wed Dec 17 09:30:05 2008\n"; empty when the time cannot be converted.
std::string asctimeText(std::time_t time) {
  static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm when{};
  if (!localtime_r(&time, &when)) return {};
  if (when.tm_wday < 0 || when.tm_wday > 6 || when.tm_mon < 0 || when.tm_mon > 11) return {};
  char text[64];
  // The day is padded to three columns, so a one-digit day still leaves the time at index 11 and
  // the year at 20, where expand cuts.
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", DAYS[when.tm_wday],
                MONTHS[when.tm_mon], when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec,
                when.tm_year + 1900);
  return text;
}

std::string_view slice(std::string_view text, std::size_t from, std::size_t count) {
  // substr throws when it starts past the end; an empty text from a failed conversion gives an
  // empty slice here instead.
  return from < text.size() ? text.substr(from, count) : std::string_view{};
}

}  // namespace

CLogHandler::CLogHandler() = default;

const wchar_t* CLogHandler::levelName(DWORD level) {
  switch (level) {
    case LOG_TRACE: return L"TRACE";
    case LOG_DEBUG: return L"DEBUG";
    case LOG_INFO: return L"INFO";
    case LOG_NOTICE: return L"NOTICE";
    case LOG_WARNING: return L"WARNING";
    case LOG_STARTUP: return L"STARTUP";
    case LOG_ERROR: return L"ERROR";
    case LOG_CRITICAL: return L"CRITICAL";
    case LOG_ALERT: return L"ALERT";
    case LOG_EMERGENCY: return L"EMERGENCY";
    default: return L"";
  }
}

void CLogHandler::log(const CLogMessage& message) {
  if (!isEnabled(message.level())) return;
  CMutexLock lock(m_lock);
  // Expanded once, so each output gets the same text; outputs run under the lock, and a slow one
  // holds up other threads that log.
  wchar_t line[CLogMessage::TEXT_SIZE] = {};
  expand(message, line, CLogMessage::TEXT_SIZE);
  auto [first, last] = m_outputsByLevel.equal_range(message.level());
  for (auto it = first; it != last; ++it) it->second->output(message.level(), line);
}

bool CLogHandler::addOutput(const char* name, CLogOutputDevice* output, DWORD levels) {
  if (!name || !output || (levels & LOG_ALL_LEVELS) == 0) return false;
  CMutexLock lock(m_lock);
  // A name already taken is refused before the levels are touched, so the first output keeps its
  // entries.
  if (!m_outputsByName.emplace(name, output).second) return false;
  // One entry per level bit: LOG_ERROR | LOG_ALERT gives two, and log finds them by an exact level
  // match.
  for (DWORD bit = LOG_TRACE; bit <= LOG_EMERGENCY; bit <<= 1)
    if (levels & bit) m_outputsByLevel.emplace(bit, output);
  return true;
}

void CLogHandler::setPattern(const char* pattern) {
  if (!pattern) return;
  CMutexLock lock(m_lock);
  m_pattern.assign(pattern, strnlen(pattern, PATTERN_SIZE));
}

std::string CLogHandler::pattern() const {
  CMutexLock lock(m_lock);
  return m_pattern;
}

void CLogHandler::expand(const CLogMessage& message, wchar_t* line, std::size_t size) const {
  LineWriter out(line, size);
  std::string asctime;  // built once, for %D and %T
  auto recordTime = [&]() -> std::string_view {
    if (asctime.empty()) asctime = asctimeText(message.time());
    return asctime;
  };
  for (std::size_t i = 0; i < m_pattern.size(); ++i) {
    const char c = m_pattern[i];
    // A percent sign that ends the pattern has no letter after it and is copied as it is.
    if (c != '%' || i + 1 == m_pattern.size()) {
      out.putBytes(std::string_view(&c, 1));
      continue;
    }
    const char escape = m_pattern[++i];
    switch (escape) {
      case 'C': out.put(message.category()); break;
      case 'D':
        // From "Wed Dec 17 09:30:05 2008" this takes "Dec 17 " and then "2008", giving "Dec 17
        // 2008".
        out.putBytes(slice(recordTime(), 4, 7));
        out.putBytes(slice(recordTime(), 20, 4));
        break;
      case 'L': out.putNumber(message.line()); break;
      case 'M': out.put(message.text()); break;
      case 'N': out.put(message.sourceFile()); break;
      case 'P': out.put(levelName(message.level())); break;
      case 'T': out.putBytes(slice(recordTime(), 11, 8)); break;
      case 'm': out.putBytes(std::strerror(message.errorNumber())); break;
      case 'p': out.putNumber(GetCurrentProcessId()); break;
      case 't': out.putNumber(message.threadId()); break;
      default:
        // An unknown letter is copied with its percent sign: %x comes out as %x.
        out.put(L'%');
        out.putBytes(std::string_view(&escape, 1));
        break;
    }
  }
  out.terminate();
}

}  // namespace vorn
