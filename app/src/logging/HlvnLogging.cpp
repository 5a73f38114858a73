/*
 * Turns a message and its call site into one line and sends it through the log4cpp category
 * "debug". Init derives the folder, file name and switches from the program's path; the first
 * Message after it builds the appenders, so SetLogFolder and EnableDebug must come between the two
 * to have an effect. LogFormat formats the caller's text and hands it to Message, which picks up
 * the call site stored for the same thread. After Close, messages are dropped until Init runs
 * again.
 */
#include "logging/HlvnLogging.h"

#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/PatternLayout.hh>

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/DebugOutputAppender.h"
#include "logging/ScrambledPatternLayout.h"
#include "platform/FileNamespace.h"
#include "platform/Format.h"
#include "platform/Machine.h"
#include "platform/Utf.h"

namespace {

struct CallSite {
  const wchar_t* function = L"";
  const wchar_t* sourcePath = L"";
  int line = 0;
  HMODULE module = nullptr;
  DWORD lastError = 0;
};

struct LogState {
  std::mutex lock;
  std::string folder;    // in the ANSI code page
  std::string fileName;  // "log_<program>.txt"
  int debug = 0;
  int scramble = 1;
  bool configured = false;
  bool closing = false;
};

LogState& state() {
  static LogState s;
  return s;
}

thread_local const wchar_t* t_threadName = nullptr;
thread_local CallSite t_callSite;

// The length -1 makes the reported size include the terminating null, so the result is trimmed
// with wcslen. A failed conversion reports 0, leaves a single null character and yields an empty
// string.
std::wstring widen(const std::string& ansi) {
  if (ansi.empty()) return {};
  const int size = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, wide.data(), size);
  wide.resize(std::wcslen(wide.c_str()));
  return wide;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi.data(), size, nullptr, nullptr);
  ansi.resize(std::strlen(ansi.c_str()));
  return ansi;
}

std::wstring modulePath(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  // GetModuleFileNameW returns the buffer size when it truncates, so a length of MAX_PATH gives an
  // empty string instead of a cut path.
  return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

std::wstring fileNamePart(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Cuts at the last dot only: "setup.v2.exe" becomes "setup.v2".
std::wstring withoutExtension(const std::wstring& name) {
  const auto dot = name.find_last_of(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

// The folder must come without its trailing backslash, as one is added here. A directory with the
// marker's name counts as well as a file.
bool existsBesideProgram(const std::wstring& folder, const wchar_t* marker) {
  return GetFileAttributesW((folder + L"\\" + marker).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::unique_ptr<log4cpp::PatternLayout> makeLayout(const std::string& pattern, bool scramble) {
  std::unique_ptr<log4cpp::PatternLayout> layout =
      scramble ? std::make_unique<ScrambledPatternLayout>() : std::make_unique<log4cpp::PatternLayout>();
  layout->setConversionPattern(pattern);
  return layout;
}

// Lock held.
void configure(LogState& s) {
  if (s.configured) return;
  // Events logged to "debug" also propagate to the root category, so both are emptied first; after
  // a second Init without Close, the old appenders would otherwise write each line again.
  log4cpp::Category::getRoot().removeAllAppenders();
  auto& debug = log4cpp::Category::getInstance("debug");
  debug.removeAllAppenders();
  // With the switch off no appender is added, yet the log still counts as configured, so the lines
  // reach a category without outputs.
  if (s.debug) {
    // The folder joined as the shell does; a path past MAX_PATH writes no file.
    std::wstring path = widen(s.folder);
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    path += widen(s.fileName);
    const auto host = path.size() < MAX_PATH ? platform::Machine::instance().files().hostPath(path) : std::nullopt;
    if (host) {
      // The category takes ownership of an appender passed by pointer, and the appender of its
      // layout, hence the bare new and release(). The argument true appends to an existing log
      // file.
      auto* file = new log4cpp::FileAppender(s.scramble ? "debug, encrypting" : "debug, none-encrypting",
                                             host->string(), true, 0644);
      file->setLayout(makeLayout(s.scramble ? "%d{%d-%m-%Y %H:%M:%S,%l} %m\r\n" : "%d{%d-%m-%Y %H:%M:%S,%l} %m\n",
                                 s.scramble != 0)
                          .release());
      debug.addAppender(file);
    }
    if (!s.scramble) {
      auto* output = new DebugOutputAppender("debug, win32 debug-output");
      output->setLayout(makeLayout("%d{%d-%m-%Y %H:%M:%S,%l} %m", false).release());
      debug.addAppender(output);
    }
  }
  s.configured = true;
  s.closing = false;
}

}  // namespace

namespace hlvn_logging {

void Init() {
  auto& s = state();
  std::lock_guard lock(s.lock);
  s.closing = false;
  s.configured = false;
  const std::wstring program = modulePath(nullptr);
  const std::wstring name = fileNamePart(program);
  // For C:\Tools\setup.exe the name is "setup.exe", the folder keeps its backslash as "C:\Tools\",
  // bare is "C:\Tools" for the marker checks, and the log becomes "log_setup.txt".
  const std::wstring folder = program.substr(0, program.size() - name.size());
  const std::wstring bare = folder.size() > 1 && folder.back() == L'\\' ? folder.substr(0, folder.size() - 1) : folder;
  s.folder = narrow(folder);
  s.fileName = narrow(L"log_" + withoutExtension(name) + L".txt");
  s.debug = existsBesideProgram(bare, L".log") ? 1 : 0;
  s.scramble = existsBesideProgram(bare, L".clear") ? 0 : 1;
}

void SetLogFolder(const char* folder) {
  auto& s = state();
  std::lock_guard lock(s.lock);
  // Null clears the folder, and while the log is not yet configured an empty folder makes Message
  // drop its text.
  s.folder = folder ? folder : "";
}

void EnableDebug(int on) {
  auto& s = state();
  std::lock_guard lock(s.lock);
  s.debug = on;
}

void SetThreadName(const wchar_t* name) {
  if (!t_threadName) t_threadName = name;
}

const wchar_t* GetThreadName() { return t_threadName ? t_threadName : L"Unknown"; }

void SetCallSite(const wchar_t* function, const wchar_t* sourcePath, int line, HMODULE module, DWORD lastError) {
  t_callSite = CallSite{function ? function : L"", sourcePath ? sourcePath : L"", line, module, lastError};
}

void Message(const wchar_t* text) {
  auto& s = state();
  bool configured = false;
  bool debug = false;
  {
    std::lock_guard lock(s.lock);
    if (!s.configured) {
      if (s.closing || s.folder.empty()) return;
      configure(s);
    }
    configured = s.configured;
    debug = s.debug != 0;
  }
  // Nothing resets the stored call site, so a Message without a new SetCallSite repeats the
  // thread's previous one.
  const CallSite site = t_callSite;
  const std::wstring source = fileNamePart(site.sourcePath);
  // A null module, which QB_LOG passes, resolves to the running program, so those lines carry its
  // name without the extension.
  const std::wstring module = withoutExtension(fileNamePart(modulePath(site.module)));
  const std::wstring body = text ? text : L"";
  const std::wstring line =
      site.lastError
          ? platform::formatW(L"[%s] [%s] %s:%d [%s] err=%u - %s", module.c_str(), GetThreadName(), source.c_str(),
                              site.line, site.function, site.lastError, body.c_str())
          : platform::formatW(L"[%s] [%s] %s:%d [%s] - %s", module.c_str(), GetThreadName(), source.c_str(),
                              site.line, site.function, body.c_str());
  // A std::string selects the overload that logs text as it is; a char pointer would be taken as a
  // printf format, and percent signs in the message would be interpreted.
  if (configured)
    log4cpp::Category::getInstance("debug").error(platform::toUtf8(line));
  else if (debug)
    OutputDebugStringW(line.c_str());
}

int Close() {
  auto& s = state();
  std::lock_guard lock(s.lock);
  // Set under the same lock that Message takes before configuring, so a late message cannot build
  // new appenders after the shutdown.
  s.closing = true;
  s.configured = false;
  log4cpp::Category::shutdown();
  return 0;
}

}  // namespace hlvn_logging

void LogFormat(const wchar_t* format, ...) {
  constexpr std::size_t kCapacity = 16385;
  std::vector<wchar_t> buffer(kCapacity, L'\0');
  va_list args;
  va_start(args, format);
  const int length = format ? _vsnwprintf(buffer.data(), kCapacity, format, args) : -1;
  va_end(args);
  // _vsnwprintf returns a negative value when the text does not fit and exactly kCapacity when
  // only the terminating null lacks room; both are refused, so the buffer passed on is terminated.
  if (length <= 0 || static_cast<std::size_t>(length) >= kCapacity) {
    OutputDebugStringW(L"Error in LogFormat");
    return;
  }
  hlvn_logging::Message(buffer.data());
}
