// Levels of the SDK log, as bits of the level mask that SDK::init takes.
#pragma once

#include <windows.h>

namespace vorn {

enum LogLevel : DWORD {
  LOG_TRACE = 1,
  LOG_DEBUG = 2,
  LOG_INFO = 4,
  LOG_NOTICE = 8,
  LOG_WARNING = 16,
  LOG_STARTUP = 32,
  LOG_ERROR = 64,
  LOG_CRITICAL = 128,
  LOG_ALERT = 256,
  LOG_EMERGENCY = 512,
};

// Every one of the ten levels.
inline constexpr DWORD LOG_ALL_LEVELS = 1023;

}  // namespace vorn
