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
#ifndef E_UNEXPECTED
#define E_UNEXPECTED static_cast<HRESULT>(0x8000FFFFu)
#endif
#ifndef E_OUTOFMEMORY
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000Eu)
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

// ---- File operations --------------------------------------------------------

using FILEOP_FLAGS = WORD;

struct SHFILEOPSTRUCTW {
  HWND hwnd;
  UINT wFunc;
  LPCWSTR pFrom;
  LPCWSTR pTo;
  FILEOP_FLAGS fFlags;
  BOOL fAnyOperationsAborted;
  LPVOID hNameMappings;
  LPCWSTR lpszProgressTitle;
};
using LPSHFILEOPSTRUCTW = SHFILEOPSTRUCTW*;

inline constexpr UINT FO_MOVE = 0x0001;
inline constexpr UINT FO_COPY = 0x0002;
inline constexpr UINT FO_DELETE = 0x0003;
inline constexpr UINT FO_RENAME = 0x0004;

inline constexpr FILEOP_FLAGS FOF_MULTIDESTFILES = 0x0001;
inline constexpr FILEOP_FLAGS FOF_SILENT = 0x0004;
inline constexpr FILEOP_FLAGS FOF_RENAMEONCOLLISION = 0x0008;
inline constexpr FILEOP_FLAGS FOF_NOCONFIRMATION = 0x0010;
inline constexpr FILEOP_FLAGS FOF_ALLOWUNDO = 0x0040;
inline constexpr FILEOP_FLAGS FOF_FILESONLY = 0x0080;
inline constexpr FILEOP_FLAGS FOF_SIMPLEPROGRESS = 0x0100;
inline constexpr FILEOP_FLAGS FOF_NOCONFIRMMKDIR = 0x0200;
inline constexpr FILEOP_FLAGS FOF_NOERRORUI = 0x0400;

// FO_COPY and FO_DELETE (others fail with ERROR_INVALID_PARAMETER). pFrom is
// a list of paths, each terminated, ending in a second terminator (at most
// 1000 paths of fewer than MAX_PATH characters); the last component of each
// may hold * and ?, which match hidden and system files too. FO_COPY copies
// files and whole trees, with their attributes, into pTo when it is an
// existing folder, or as pTo for one source without wildcards; a missing
// pTo folder is made. Existing files are replaced and deletes are permanent
// (FOF_ALLOWUNDO changes nothing): no question is ever asked and no error is
// shown. Unless FOF_SILENT, FOF_SIMPLEPROGRESS shows a progress window
// (platform::Desktop, ShellProgress) titled lpszProgressTitle and owned by
// hwnd while the operation runs, with a Cancel button (IDCANCEL) whose
// clicks the operation serves between files. Returns 0, or the Win32 error
// of the first failure, where the operation stops (ERROR_FILE_NOT_FOUND for
// a source that matches nothing, ERROR_FILENAME_EXCED_RANGE for a path that
// reaches MAX_PATH, ERROR_DISK_FULL, ...). Before each file and each folder
// it looks at the progress window's Cancel and at the calling thread's stop
// event (SHSetFileOperationStopEvent): once either asks, it stops there with
// ERROR_CANCELLED and fAnyOperationsAborted TRUE (else FALSE). A stop never
// cuts a file: each is copied whole or not begun, and what was copied or
// deleted before it stays. Blocks for the whole operation; thread-safe.
int SHFileOperationW(LPSHFILEOPSTRUCTW lpFileOp);

// Extension of ours, for silent operations, which have no progress window
// whose Cancel could stop them: sets the calling thread's stop event (an
// event handle that the caller keeps open while the thread's operations run;
// null for none) and returns the previous one. Another thread stops the
// operation by signalling the event; it stays signalled until the owner
// resets it, so later operations of the thread stop at once.
HANDLE SHSetFileOperationStopEvent(HANDLE hEvent);

// ---- Running and opening --------------------------------------------------

inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_PNF = 3;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_NOASSOC = 31;

// lpOperation null or "open": a folder is opened (recorded in
// platform::ShellNotifications::openedFolders); a program (".exe") is started
// as CreateProcessW starts it, with lpParameters after its quoted path, in
// lpDirectory, shown with nShowCmd. A value above 32 on success, else
// SE_ERR_FNF, SE_ERR_PNF, SE_ERR_ACCESSDENIED or SE_ERR_NOASSOC (another
// operation, or a document). Does not wait for the program.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT nShowCmd);
