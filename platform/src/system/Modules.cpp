// The Win32 module functions over the machine's module table.
#include <cstring>

#include "platform/Machine.h"
#include "platform/ModuleTable.h"
#include "win/Errors.h"
#include "win/Modules.h"

namespace {

platform::ModuleTable& modules() { return platform::Machine::instance().modules(); }

// Sets the last error and returns the result, so a failure fits in one return statement.
template <class T>
T answer(DWORD error, T result) {
  SetLastError(error);
  return result;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  if (!lpLibFileName) return answer<HMODULE>(ERROR_INVALID_PARAMETER, nullptr);
  HMODULE module = nullptr;
  const DWORD error = modules().load(lpLibFileName, module);
  // Success leaves the thread's last error as it was.
  if (error) SetLastError(error);
  return module;
}

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD) {
  // hFile is reserved in Win32 and must be null. The flags are ignored.
  if (hFile) return answer<HMODULE>(ERROR_INVALID_PARAMETER, nullptr);
  return LoadLibraryW(lpLibFileName);
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  // Null asks for the program itself, and no load is counted.
  if (!lpModuleName) return modules().program();
  HMODULE module = nullptr;
  const DWORD error = modules().loaded(lpModuleName, module);
  if (error) SetLastError(error);
  return module;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  // A name whose pointer value fits 16 bits is an ordinal; none is exported.
  if (reinterpret_cast<ULONG_PTR>(lpProcName) <= 0xFFFF) return answer<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
  FARPROC address = nullptr;
  // A null name was already turned away by the range check above, so strlen gets a real pointer
  // here. The module must count as loaded.
  const DWORD error = modules().procedure(hModule, std::string_view(lpProcName, std::strlen(lpProcName)), address);
  if (error) SetLastError(error);
  return address;
}

BOOL FreeLibrary(HMODULE hLibModule) {
  // Gives back one load; the handle keeps working while others remain.
  const DWORD error = modules().release(hLibModule);
  if (error) return answer<BOOL>(error, FALSE);
  return TRUE;
}
