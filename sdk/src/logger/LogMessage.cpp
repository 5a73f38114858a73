/*
 * Builds one log record in place: the constructor widens both names into fixed buffers and leaves
 * the text empty, and format() passes its arguments to formatV(), which widens the format string
 * and then expands it.
 */
#include "logger/LogMessage.h"

#include "vorn/LogLevel.h"

namespace vorn {
namespace {

// Source texts are ASCII; each byte becomes one wide character.
void widen(const char* text, wchar_t* out, std::size_t size) {
  std::size_t n = 0;
  if (text)
    for (; n + 1 < size && text[n] != '\0'; ++n) out[n] = static_cast<unsigned char>(text[n]);
  out[n] = L'\0';
}

}  // namespace

CLogMessage::CLogMessage(std::time_t time, DWORD line, DWORD threadId, int errorNumber,
                         const char* sourceFile, const char* category)
    : m_time(time), m_line(line), m_threadId(threadId), m_errorNumber(errorNumber), m_level(LOG_DEBUG) {
  widen(sourceFile, m_sourceFile, NAME_SIZE);
  widen(category, m_category, NAME_SIZE);
  m_text[0] = L'\0';
}

void CLogMessage::format(DWORD level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  formatV(level, format, args);
  va_end(args);
}

void CLogMessage::formatV(DWORD level, const char* format, va_list args) {
  m_level = level;
  wchar_t wideFormat[TEXT_SIZE];
  widen(format, wideFormat, TEXT_SIZE);
  _vsnwprintf(m_text, TEXT_SIZE - 1, wideFormat, args);
  // _vsnwprintf adds no terminator when the result fills its count, so the last element is set
  // here each time.
  m_text[TEXT_SIZE - 1] = L'\0';
}

}  // namespace vorn
