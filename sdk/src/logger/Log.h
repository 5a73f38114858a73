// Writing to the SDK log from SDK code.
//
//   VORN_LOG(LOG_ERROR, "CThing::run - failed for %s (%d)", name, code);
//   kav_assert(pointer != nullptr);
//
// The format is the Windows printf dialect read as a wide format: "%s" takes
// a wide text, "%hs" an 8-bit one. Records carry the category "VORN", the
// caller's source file and line, thread and errno. A masked-out level costs
// no formatting.
#pragma once

#include <cerrno>
#include <windows.h>

#include "core/Singleton.h"
#include "core/ThreadMutex.h"
#include "logger/LogHandler.h"
#include "vorn/LogLevel.h"

namespace vorn {

using CLogHandlerSingleton = TSingleton<CLogHandler, CThreadMutex, 0xFFFFFFFFu>;

inline constexpr const char* LOG_CATEGORY = "VORN";

// Builds the record and hands it to the process's handler.
void LogRecord(DWORD level, int errorNumber, const char* sourceFile, int line, const char* format, ...);

// Logs "kav_assert --- [expression] (sourceFile:line)" at LOG_ALERT.
void KavAssertFailed(const char* expression, const char* sourceFile, int line);

}  // namespace vorn

#define VORN_LOG(level, ...)                                                       \
  do {                                                                             \
    const int vornLogErrno = errno;                                                \
    if (::vorn::CLogHandlerSingleton::instance().isEnabled(level))                 \
      ::vorn::LogRecord((level), vornLogErrno, __FILE__, __LINE__, __VA_ARGS__);   \
  } while (0)

// The SDK's consistency check: a false condition is logged and execution goes on.
#define kav_assert(expression) \
  ((expression) ? static_cast<void>(0) : ::vorn::KavAssertFailed(#expression, __FILE__, __LINE__))
