/*
 * Finds the first running process whose main module has a given file name and, where a fragment is
 * given, whose full path contains it, then terminates it, closes its windows or copies out its
 * path. The public functions differ only in the action and arguments they hand to walk, which
 * returns 0 when nothing matches and stops after one match.
 */
#include "shell/ProcessTools.h"

#include <cwchar>
#include <vector>

namespace {

enum class Action { Terminate, CloseWindows, GetPath };

constexpr UINT kCloseTimeoutMs = 5000;

struct WindowsOf {
  DWORD processId;
};

// Returns TRUE for other processes' windows too, since FALSE would end the enumeration. The
// timeout applies to each window, so a process with several slow ones can hold the caller for
// several times 5 seconds.
BOOL CALLBACK closeWindowOf(HWND window, LPARAM context) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == reinterpret_cast<const WindowsOf*>(context)->processId) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, kCloseTimeoutMs, &ignored);
  }
  return TRUE;
}

int walk(Action action, LPCWSTR name, LPCWSTR fragment, LPWSTR out, UINT capacity) {
  // Only Terminate may match on the name alone; the other actions need a path fragment.
  if (!name || (action != Action::Terminate && !fragment)) return 0;
  std::vector<DWORD> ids(1024);
  DWORD needed = 0;
  if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &needed)) return 0;
  // EnumProcesses reports bytes, not entries: 400 bytes are 100 ids.
  ids.resize(needed / sizeof(DWORD));
  for (DWORD id : ids) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE, FALSE, id);
    if (!process) continue;
    std::vector<HMODULE> modules(4096 / sizeof(HMODULE));
    DWORD moduleBytes = 0;
    WCHAR baseName[MAX_PATH] = {};
    WCHAR fullPath[MAX_PATH] = {};
    const bool listed = EnumProcessModules(process, modules.data(), static_cast<DWORD>(modules.size() * sizeof(HMODULE)),
                                           &moduleBytes) &&
                        moduleBytes >= sizeof(HMODULE);
    // The first module listed is the process's executable, so its names stand for the process.
    const bool named = listed && GetModuleBaseNameW(process, modules[0], baseName, MAX_PATH) > 0 &&
                       (!fragment || GetModuleFileNameExW(process, modules[0], fullPath, MAX_PATH) > 0);
    // The name ignores case but the fragment does not: "SETUP.EXE" matches "setup.exe", while
    // "\Tools\" does not match "\tools\".
    const bool matches = named && _wcsicmp(baseName, name) == 0 && (!fragment || std::wcsstr(fullPath, fragment));
    if (!matches) {
      CloseHandle(process);
      continue;
    }
    // CloseWindows keeps this 1 however the windows respond, even if there are none.
    int result = 1;
    switch (action) {
      case Action::Terminate:
        result = TerminateProcess(process, 0) ? 1 : 0;
        break;
      case Action::CloseWindows: {
        WindowsOf target{id};
        EnumWindows(closeWindowOf, reinterpret_cast<LPARAM>(&target));
        break;
      }
      case Action::GetPath: {
        const std::size_t limit = std::min<std::size_t>(capacity, MAX_PATH);
        if (!out || limit == 0) {
          result = 0;
          break;
        }
        // Leaves room for the terminating null: a capacity of 10 copies at most 9 characters, and
        // a longer path is cut while the result stays 1.
        const std::size_t count = std::min(std::wcslen(fullPath), limit - 1);
        std::wmemcpy(out, fullPath, count);
        out[count] = L'\0';
        break;
      }
    }
    CloseHandle(process);
    return result;
  }
  return 0;
}

}  // namespace

int TerminateProcessByName(LPCWSTR name) { return walk(Action::Terminate, name, nullptr, nullptr, 0); }

int CloseProcessByNameAndPathFragment(LPCWSTR name, LPCWSTR fragment) {
  return walk(Action::CloseWindows, name, fragment, nullptr, 0);
}

int GetProcessPathByNameAndPathFragment(LPCWSTR name, LPCWSTR fragment, LPWSTR path, UINT capacity) {
  return walk(Action::GetPath, name, fragment, path, capacity);
}
