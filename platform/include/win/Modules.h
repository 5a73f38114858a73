// Loadable modules and their exported functions, over the machine's module
// table. Module names compare without case; a name without an extension
// means ".dll"; a path names the module by its file name. Errors through
// SetLastError. Thread-safe; nothing blocks.
#pragma once

#include "win/Types.h"

inline constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001;
inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
inline constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008;

// Adds one to the module's load count. Null with ERROR_MOD_NOT_FOUND for a
// module the machine does not have, ERROR_INVALID_PARAMETER for a null or
// empty name.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
// LoadLibraryW; hFile must be null and the flags change nothing.
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
// A loaded module without counting; null names the program itself.
// ERROR_MOD_NOT_FOUND when the module is not loaded.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
// The function's address (names compare with case); ERROR_PROC_NOT_FOUND
// when the module does not export it (ordinals included), ERROR_MOD_NOT_FOUND
// when hModule is not a loaded module.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Takes one from the load count; at 0 the module is unloaded and its handle
// stops working. Modules loaded with the process stay. ERROR_MOD_NOT_FOUND for
// a handle that is not a loaded module.
BOOL FreeLibrary(HMODULE hLibModule);
