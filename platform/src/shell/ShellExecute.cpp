// ShellExecuteW: opening folders and starting programs.
#include <cwctype>
#include <string>

#include "platform/Machine.h"
#include "platform/ShellNotifications.h"
#include "win/Errors.h"
#include "win/Handles.h"
#include "win/Processes.h"
#include "win/Shell.h"
#include "win/Strings.h"
#include "win/User.h"

namespace {

// ShellExecuteW reports through a fake HINSTANCE: values above 32 mean success, lower ones are
// SE_ERR codes.
HINSTANCE result(int code) { return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(code)); }

// A dot counts only after the last backslash: in "C:\my.dir\tool" it belongs to the folder, so the
// name has no extension and passes as a program.
bool isProgram(const std::wstring& file) {
  const auto dot = file.find_last_of(L'.');
  const auto slash = file.find_last_of(L'\\');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return true;  // ".exe" is added
  return _wcsicmp(file.substr(dot).c_str(), L".exe") == 0;
}

}  // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT nShowCmd) {
  if (!lpFile || !*lpFile) return result(SE_ERR_FNF);
  if (lpOperation && _wcsicmp(lpOperation, L"open") != 0) return result(SE_ERR_NOASSOC);
  const std::wstring file = lpFile;
  const DWORD attributes = GetFileAttributesW(file.c_str());
  // Tested before isProgram(), which would take a folder without a dot for a program. The folder
  // is recorded as opened and no process starts.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    platform::Machine::instance().shellNotifications().recordOpened(file);
    return result(42);
  }
  // A program need not exist at this exact path, as CreateProcessW also tries ".exe" and the
  // search path.
  if (!isProgram(file)) return result(attributes == INVALID_FILE_ATTRIBUTES ? SE_ERR_FNF : SE_ERR_NOASSOC);
  // The quotes keep a path with spaces in one piece, because CreateProcessW gets no separate
  // application name and parses it from this line.
  std::wstring command = L"\"" + file + L"\"";
  if (lpParameters && *lpParameters) command += L" " + std::wstring(lpParameters);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(nShowCmd);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, lpDirectory, &startup, &started)) {
    const DWORD error = GetLastError();
    return result(error == ERROR_PATH_NOT_FOUND ? SE_ERR_PNF : error == ERROR_ACCESS_DENIED ? SE_ERR_ACCESSDENIED
                                                                                              : SE_ERR_FNF);
  }
  // Closing the handles does not end the program; nobody waits for it here.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return result(33);
}
