// The shell's folder calls.
#pragma once

#include "win/Types.h"

// HRESULT values (macros, as the system defines them).
#ifndef S_OK
#define S_OK static_cast<HRESULT>(0)
#endif
#ifndef S_FALSE
#define S_FALSE static_cast<HRESULT>(1)
#endif
#ifndef E_FAIL
#define E_FAIL static_cast<HRESULT>(0x80004005u)
#endif
#ifndef E_INVALIDARG
#define E_INVALIDARG static_cast<HRESULT>(0x80070057u)
#endif
#ifndef SUCCEEDED
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#endif
#ifndef FAILED
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#endif

// Folder ids of SHGetFolderPathW.
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr int CSIDL_WINDOWS = 0x0024;
inline constexpr int CSIDL_SYSTEM = 0x0025;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
// Or-ed into the id: create the folder when it is missing.
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;
inline constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

// Writes the folder (at most MAX_PATH characters with the terminator) to
// pszPath. S_OK; E_FAIL when the folder is missing and CSIDL_FLAG_CREATE is
// not given; E_INVALIDARG for an unknown id. Thread-safe.
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);

// Creates the folder and every missing folder above it. Answers (and sets as
// last error) ERROR_SUCCESS, ERROR_ALREADY_EXISTS (the folder exists),
// ERROR_FILE_EXISTS (a file has that name), ERROR_BAD_PATHNAME (161, a
// relative path), ERROR_FILENAME_EXCED_RANGE or the error of the folder that
// could not be made. Thread-safe.
int SHCreateDirectoryExW(HWND hwnd, LPCWSTR pszPath, const SECURITY_ATTRIBUTES* psa);
int SHCreateDirectory(HWND hwnd, LPCWSTR pszPath);

// The user is an administrator (the machine's profile). Thread-safe.
BOOL IsUserAnAdmin();
