// CreateProcessW and the process calls of kernel32 and psapi.
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileNamespace.h"
#include "platform/HandleTable.h"
#include "platform/Machine.h"
#include "platform/ProcessTable.h"
#include "platform/Utf.h"
#include "process/CommandLine.h"
#include "process/ProcessObject.h"
#include "process/ProcessStaging.h"
#include "win/Errors.h"
#include "win/Handles.h"
#include "win/Processes.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

using platform::ProcessObject;

namespace {

constexpr std::size_t kMaxCommandLine = 32767;
// The one module a process lists: its image.
const HMODULE kImageModule = reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x00400000));

// The current-process value is a pseudo-handle and not looked up in the handle table, so it is
// resolved through the process id.
std::shared_ptr<ProcessObject> processOf(HANDLE handle) {
  if (handle == GetCurrentProcess()) return ProcessObject::open(GetCurrentProcessId(), false);
  auto process = platform::HandleTable::instance().lookupAs<ProcessObject>(handle);
  if (!process) SetLastError(ERROR_INVALID_HANDLE);
  return process;
}

// Fails in two ways with different errors: a handle that names no process, and a process that the
// machine's table no longer lists.
std::optional<platform::ProcessTable::Entry> entryOf(HANDLE handle) {
  auto process = processOf(handle);
  if (!process) return std::nullopt;
  auto entry = platform::Machine::instance().processes().find(process->processId());
  if (!entry) SetLastError(ERROR_INVALID_PARAMETER);
  return entry;
}

DWORD copyOut(const std::wstring& text, LPWSTR buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Cuts the text without an error, keeping one place for the terminator: "notepad.exe" into five
  // characters gives "note" and returns 4.
  const auto count = std::min<std::size_t>(text.size(), size - 1);
  text.copy(buffer, count);
  buffer[count] = L'\0';
  return static_cast<DWORD>(count);
}

std::string environmentEntry(const char* name, const std::string& value) { return std::string(name) + "=" + value; }

}  // namespace

// Finds the image, gets a host program for it, translates the arguments, builds the environment,
// spawns, then records the child and opens its handles. The unnamed parameters are not read, so
// the child's environment comes from this process and not from the caller's block.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD, LPVOID, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
  if ((!lpApplicationName && !lpCommandLine) || !lpProcessInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Without a command line the child's is its image, quoted. Either way the
  // first token names the program, as the C runtime reads it: arguments
  // follow it.
  const std::wstring commandLine =
      lpCommandLine ? std::wstring(lpCommandLine) : L"\"" + std::wstring(lpApplicationName) + L"\"";
  // The limit leaves room for the terminator: 32766 characters pass, 32767 do not.
  if (commandLine.size() >= kMaxCommandLine) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  // A given application name decides the image alone; the first token then only fills the
  // program's place in the command line.
  const auto image = platform::findImage(lpApplicationName ? std::wstring(lpApplicationName)
                                                           : platform::firstToken(commandLine));
  if (!image) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  auto& machine = platform::Machine::instance();

  // Shared by the image and its arguments, and owned here until the process object takes it over.
  auto staging = std::make_unique<platform::ProcessStaging>();
  std::filesystem::path program = image->hostProgram;
  if (program.empty())
    if (const DWORD error = staging->stageImage(image->windowsPath, program)) {
      SetLastError(error);
      return FALSE;
    }
  std::vector<std::string> arguments = {program.string()};
  auto split = platform::splitArguments(commandLine);
  // Starts at 1 because the first token names the program, whose place in argv the host path
  // already has.
  for (std::size_t i = 1; i < split.size(); ++i) {
    std::string argument;
    if (const DWORD error = platform::hostArgument(split[i], *staging, argument)) {
      SetLastError(error);
      return FALSE;
    }
    arguments.push_back(std::move(argument));
  }
  std::vector<std::string> environment;
  // These variables are set anew below. An inherited copy would stand ahead of the new one in the
  // list, where a lookup could find it first.
  for (char** at = environ; *at; ++at)
    if (std::strncmp(*at, "QB_", 3) != 0 && std::strncmp(*at, "TMPDIR=", 7) != 0) environment.emplace_back(*at);
  const int show = lpStartupInfo && (lpStartupInfo->dwFlags & STARTF_USESHOWWINDOW) ? lpStartupInfo->wShowWindow : 1;
  // The child's GetCommandLineW reads this back, so it sees the Windows text as given, while argv
  // carries the host paths.
  environment.push_back(environmentEntry("QB_COMMAND_LINE", platform::toUtf8(commandLine)));
  environment.push_back(environmentEntry("QB_IMAGE", platform::toUtf8(image->windowsPath)));
  environment.push_back(environmentEntry("QB_SHOW_COMMAND", std::to_string(show)));
  // A machine's processes keep their host temporaries in its folder, so that
  // one killed before it cleans up leaves nothing elsewhere.
  std::optional<std::string> temporaries;
  // This process's own value is the fallback when the machine has no folder or its "tmp" cannot be
  // made.
  if (const char* tmpdir = std::getenv("TMPDIR")) temporaries = tmpdir;
  if (auto folder = machine.folder()) {
    environment.push_back(environmentEntry("QB_MACHINE_FOLDER", folder->string()));
    std::error_code ec;
    if (std::filesystem::create_directories(*folder / "tmp", ec) || std::filesystem::is_directory(*folder / "tmp", ec))
      temporaries = (*folder / "tmp").string();
  }
  if (temporaries) environment.push_back(environmentEntry("TMPDIR", *temporaries));
  // Both arrays point into the strings above, so arguments and environment must not change from
  // here until the spawn. Each has to end with a null pointer.
  std::vector<char*> argv, envp;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::wstring directory = lpCurrentDirectory ? lpCurrentDirectory : machine.files().currentDirectory();
  const auto hostDirectory = machine.files().hostPath(directory);
  std::error_code missing;
  // Without a host folder for the directory no change is requested, and the child starts in this
  // process's host directory.
  if (hostDirectory && std::filesystem::is_directory(*hostDirectory, missing))
    posix_spawn_file_actions_addchdir_np(&actions, hostDirectory->c_str());
  pid_t pid = 0;
  // posix_spawn returns its error instead of setting errno, and it does not search PATH, so
  // argv[0] has to be the path of the program.
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    SetLastError(error == ENOENT ? ERROR_FILE_NOT_FOUND : error == EACCES ? ERROR_ACCESS_DENIED : ERROR_BAD_FORMAT);
    return FALSE;
  }
  const auto processId = static_cast<DWORD>(pid);
  // OpenProcess, EnumProcesses and the module calls know a process by this entry.
  machine.processes().add(processId, image->windowsPath);
  // The image has been loaded: only copies to write back stay.
  if (!staging->writesBack()) staging.reset();
  // The staging may be null by now; otherwise the process object owns it from here on.
  auto process = ProcessObject::open(processId, true, std::move(staging));
  auto& handles = platform::HandleTable::instance();
  // Both handles lead to the same object, as there is no separate one for the thread. The second
  // is a duplicate so that the caller can close each on its own.
  lpProcessInformation->hProcess = handles.insert(process);
  lpProcessInformation->hThread = handles.duplicate(lpProcessInformation->hProcess);
  lpProcessInformation->dwProcessId = processId;
  lpProcessInformation->dwThreadId = processId;
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  auto process = processOf(hProcess);
  if (!process || !lpExitCode) return FALSE;
  *lpExitCode = process->exitCode();
  return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  // Does not return. Only the pseudo-handle takes this way; a table handle goes through
  // terminate().
  if (hProcess == GetCurrentProcess()) ExitProcess(uExitCode);
  auto process = processOf(hProcess);
  if (!process) return FALSE;
  if (!process->terminate(uExitCode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
  // The machine's own table is asked first, so an id that belongs to some other process of the
  // host is refused.
  if (!platform::Machine::instance().processes().find(dwProcessId)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto process = ProcessObject::open(dwProcessId, false);
  if (!process) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return platform::HandleTable::instance().insert(process);
}

// Leaves through std::exit, so static objects are destroyed and atexit handlers run.
void ExitProcess(UINT uExitCode) { std::exit(static_cast<int>(uExitCode)); }

// The line is built on the first call and kept until the process ends, so callers share one
// writable text and must not free it.
LPWSTR GetCommandLineW() {
  static std::wstring line = [] {
    // Set by CreateProcessW for its children. A program started directly on the host lacks it and
    // gets its own path, quoted.
    if (const char* given = std::getenv("QB_COMMAND_LINE")) return platform::fromUtf8(given);
    return L"\"" + platform::Machine::instance().files().programPath() + L"\"";
  }();
  return line.data();
}

BOOL EnumProcesses(DWORD* lpidProcess, DWORD cb, LPDWORD lpcbNeeded) {
  if (!lpidProcess || !lpcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto entries = platform::Machine::instance().processes().entries();
  // A short array is filled as far as it goes and the bytes written are reported: with three
  // processes and room for two ids, both are stored and the size is that of two. A caller that
  // gets its whole size back should retry with a larger array.
  const std::size_t fit = std::min<std::size_t>(entries.size(), cb / sizeof(DWORD));
  for (std::size_t i = 0; i < fit; ++i) lpidProcess[i] = entries[i].processId;
  *lpcbNeeded = static_cast<DWORD>(fit * sizeof(DWORD));
  return TRUE;
}

BOOL EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, LPDWORD lpcbNeeded) {
  if (!entryOf(hProcess) || !lpcbNeeded) return FALSE;
  // With too little room the array stays untouched, but the size needed is still reported.
  if (lphModule && cb >= sizeof(HMODULE)) lphModule[0] = kImageModule;
  *lpcbNeeded = sizeof(HMODULE);
  return TRUE;
}

DWORD GetModuleBaseNameW(HANDLE hProcess, HMODULE hModule, LPWSTR lpBaseName, DWORD nSize) {
  const auto entry = entryOf(hProcess);
  // A null module means the image, the same as kImageModule; other values name nothing in this
  // process.
  if (!entry || (hModule && hModule != kImageModule)) return 0;
  const auto slash = entry->image.find_last_of(L'\\');
  // An image without a folder is its own base name.
  return copyOut(slash == std::wstring::npos ? entry->image : entry->image.substr(slash + 1), lpBaseName, nSize);
}

DWORD GetModuleFileNameExW(HANDLE hProcess, HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  const auto entry = entryOf(hProcess);
  if (!entry || (hModule && hModule != kImageModule)) return 0;
  // The full Windows path as CreateProcessW recorded it, not the host program or staged copy that
  // runs.
  return copyOut(entry->image, lpFilename, nSize);
}
