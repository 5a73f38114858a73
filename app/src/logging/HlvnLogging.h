// The installer's diagnostic log: one line per event in "log_<program>.txt"
// in the log folder, over log4cpp.
//
// A line is "<date> [module] [thread] file:line [function] err=N - text"
// (without "err=" when the statement's last error was 0). With ".clear"
// beside the program the file is plain UTF-8 ending in LF and each line also
// goes, without its line end, to the debugger output; without it every byte
// of the file (CR LF included) is scrambled by ScrambledPatternLayout. Lines
// are written only with the debug switch on (".log" beside the program, or
// EnableDebug), from the first line after Init until Close.
//
// Thread-safe: configuration and Close take the log's lock; lines are
// formatted and written without it. Thread names and call sites are kept per
// thread, so every line carries the call site its own thread set.
#pragma once

#include "windows.h"

namespace hlvn_logging {

void Init();
// Takes effect only when the log is configured (on the first line). A log
// file path that does not fit MAX_PATH writes no file.
void SetLogFolder(const char* folder);
void EnableDebug(int on);
// The first name a thread gets stays; `name` must outlive the thread.
void SetThreadName(const wchar_t* name);
// "Unknown" for a thread without a name.
const wchar_t* GetThreadName();
// For the calling thread's next line; the strings must outlive it (literals).
void SetCallSite(const wchar_t* function, const wchar_t* sourcePath, int line, HMODULE module, DWORD lastError);
void Message(const wchar_t* text);
int Close();

}  // namespace hlvn_logging

// Formats with the platform's printf dialect ("%s" takes a wide string) into
// at most 16384 characters and logs the text; an empty or longer result, or
// a bad format, logs nothing and sends "Error in LogFormat" to the debugger.
void LogFormat(const wchar_t* format, ...);

// One log statement: the last error first, then the call site (the source
// file and line of the statement, module 0), then the formatted text; the
// last error is left as it was.
#define QB_WIDEN_(text) L##text
#define QB_WIDEN(text) QB_WIDEN_(text)
#define QB_LOG(function, ...)                                                                  \
  do {                                                                                         \
    const DWORD qbLastError = GetLastError();                                                  \
    hlvn_logging::SetCallSite(function, QB_WIDEN(__FILE__), __LINE__, nullptr, qbLastError); \
    LogFormat(__VA_ARGS__);                                                                    \
    SetLastError(qbLastError);                                                                 \
  } while (0)
