/*
 * Turns a printf-style call into a message and hands it to the process-wide handler. LogRecord
 * formats without asking the level mask, so callers check isEnabled first to save that work.
 */
#include "logger/Log.h"

#include <cstdarg>
#include <ctime>
#include <string>

#include "logger/LogMessage.h"

namespace vorn {
namespace {

std::wstring widen(const char* text) {
  std::wstring wide;
  // Going through unsigned char keeps byte 0xE9 as 0x00E9 instead of sign-extending it; null text
  // gives an empty string.
  for (const char* p = text; p && *p; ++p) wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  return wide;
}

}  // namespace

void LogRecord(DWORD level, int errorNumber, const char* sourceFile, int line, const char* format, ...) {
  CLogMessage message(std::time(nullptr), static_cast<DWORD>(line), GetCurrentThreadId(), errorNumber,
                      sourceFile, LOG_CATEGORY);
  va_list args;
  va_start(args, format);
  message.formatV(level, format, args);
  va_end(args);
  CLogHandlerSingleton::instance().log(message);
}

void KavAssertFailed(const char* expression, const char* sourceFile, int line) {
  // Read first, before the handler's code can change errno.
  const int errorNumber = errno;
  if (!CLogHandlerSingleton::instance().isEnabled(LOG_ALERT)) return;
  LogRecord(LOG_ALERT, errorNumber, sourceFile, line, "kav_assert --- [%s] (%s:%d)", widen(expression).c_str(),
            widen(sourceFile).c_str(), line);
}

}  // namespace vorn
