// Win32 files, folders and paths on the machine's drive letters.
//
// Paths: "C:\a\b", "c:/a/b", relative paths (against the process's virtual
// current directory), "\a" (root of the current drive), "C:a" (drive-relative)
// and "\\?\C:\a" (taken literally, up to 32767 characters). Without "\\?\" a
// full path must be shorter than MAX_PATH, else the call fails with
// ERROR_PATH_NOT_FOUND (CreateDirectoryW: ERROR_FILENAME_EXCED_RANGE beyond
// MAX_PATH - 12). "\\.\NAME" and "\\?\NAME" that are not drive paths name
// devices (platform/DeviceNamespace.h); only CreateFileW opens them.
// Names compare without case; a component with <>:"/\|?* or a control
// character, or longer than 255, fails with ERROR_INVALID_NAME.
//
// Results that do not fit the caller's buffer are never cut: the call answers
// the size needed (with the terminator) and writes nothing.
//
// Every call is thread-safe and sets the calling thread's last error when it
// fails (and where noted when it succeeds).
#pragma once

#include <cstdio>

#include "win/Types.h"

// Access rights.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
inline constexpr DWORD GENERIC_ALL = 0x10000000u;
inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_LIST_DIRECTORY = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD FILE_ADD_FILE = 0x0002;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004;
inline constexpr DWORD FILE_READ_EA = 0x0008;
inline constexpr DWORD FILE_WRITE_EA = 0x0010;
inline constexpr DWORD FILE_EXECUTE = 0x0020;
inline constexpr DWORD FILE_TRAVERSE = 0x0020;
inline constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;

// Share modes.
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

// Creation dispositions.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
inline constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x00000040;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
inline constexpr DWORD FILE_ATTRIBUTE_SPARSE_FILE = 0x00000200;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;
inline constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x00000800;
inline constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x00001000;
inline constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x00002000;
inline constexpr DWORD FILE_ATTRIBUTE_ENCRYPTED = 0x00004000;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
inline constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
inline constexpr DWORD FILE_FLAG_POSIX_SEMANTICS = 0x01000000u;
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;
inline constexpr DWORD FILE_FLAG_OPEN_NO_RECALL = 0x00100000u;

// Move methods of SetFilePointer(Ex).
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

inline constexpr DWORD FILE_TYPE_UNKNOWN = 0x0000;
inline constexpr DWORD FILE_TYPE_DISK = 0x0001;
inline constexpr DWORD FILE_TYPE_CHAR = 0x0002;
inline constexpr DWORD FILE_TYPE_PIPE = 0x0003;
inline constexpr DWORD FILE_TYPE_REMOTE = 0x8000;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

// GetDriveTypeW.
inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
using PWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

// Opening. Dispositions and their last errors as Windows gives them: an
// existing file with CREATE_ALWAYS or OPEN_ALWAYS succeeds with
// ERROR_ALREADY_EXISTS, CREATE_NEW on it fails with ERROR_FILE_EXISTS, a
// missing one with OPEN_EXISTING or TRUNCATE_EXISTING fails with
// ERROR_FILE_NOT_FOUND, a missing folder with ERROR_PATH_NOT_FOUND. Share modes
// are honoured between the open handles of one file (ERROR_SHARING_VIOLATION);
// a read-only file refuses write access (ERROR_ACCESS_DENIED); a folder opens
// only with FILE_FLAG_BACKUP_SEMANTICS, as a handle without data. Device paths
// go to the device namespace (ERROR_FILE_NOT_FOUND for unknown names).
// FILE_FLAG_OVERLAPPED handles work synchronously (see ReadFile);
// FILE_FLAG_DELETE_ON_CLOSE is not supported (ERROR_INVALID_PARAMETER).
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// Data. Reading at or past the end succeeds with 0 bytes. With an OVERLAPPED
// the transfer uses its offset, completes before the call returns (Internal =
// 0, InternalHigh = bytes) and leaves the file pointer after it; hEvent is not
// touched. A handle without read (write) access fails with ERROR_ACCESS_DENIED.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
// INVALID_SET_FILE_POINTER on failure; on success the last error is NO_ERROR,
// so that a low part of 0xFFFFFFFF can be told apart. Without
// lpDistanceToMoveHigh a position beyond 32 bits fails (ERROR_INVALID_PARAMETER).
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
BOOL SetEndOfFile(HANDLE hFile);
// INVALID_FILE_SIZE on failure; on success the last error is NO_ERROR.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
// Needs write access (ERROR_ACCESS_DENIED).
BOOL FlushFileBuffers(HANDLE hFile);
// FILE_TYPE_DISK for files, folders and volumes; FILE_TYPE_UNKNOWN otherwise.
DWORD GetFileType(HANDLE hFile);

// Listing. "*" and "?" match as Windows matches them ("*.*" is everything,
// "?" also matches nothing before a dot or the end); "." and ".." come first in
// every folder but a root; then the entries in name order. Nothing matching:
// ERROR_FILE_NOT_FOUND; a missing folder: ERROR_PATH_NOT_FOUND; after the last
// entry FindNextFileW fails with ERROR_NO_MORE_FILES. The listing is taken when
// the search starts.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// Folders and names. CreateDirectoryW: ERROR_ALREADY_EXISTS, ERROR_PATH_NOT_FOUND.
// RemoveDirectoryW: ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY for a file,
// ERROR_SHARING_VIOLATION for the current directory or an open folder.
// DeleteFileW: ERROR_ACCESS_DENIED for a folder or a read-only file,
// ERROR_SHARING_VIOLATION while a handle that does not share delete is open.
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL RemoveDirectoryW(LPCWSTR lpPathName);
BOOL DeleteFileW(LPCWSTR lpFileName);
// An existing target fails with ERROR_ALREADY_EXISTS unless
// MOVEFILE_REPLACE_EXISTING (a folder is never replaced); another volume needs
// MOVEFILE_COPY_ALLOWED (files only, else ERROR_NOT_SAME_DEVICE);
// MOVEFILE_DELAY_UNTIL_REBOOT is not supported (ERROR_NOT_SUPPORTED). A change
// of case only renames. MoveFileW allows copying.
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
// Copies data and attributes; bFailIfExists with an existing target fails
// with ERROR_FILE_EXISTS. A failed copy leaves no partial target.
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
// INVALID_FILE_ATTRIBUTES on failure. A file without attributes answers
// FILE_ATTRIBUTE_NORMAL.
DWORD GetFileAttributesW(LPCWSTR lpFileName);
// Read-only, hidden, system, archive, temporary, offline and not-indexed are
// kept; other bits are ignored.
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);
// The C run-time's test: mode 0 exists, 2 write, 4 read, 6 both. 0, or -1 with
// errno ENOENT (missing), EACCES (write to a read-only file) or EINVAL (mode).
int _waccess(const wchar_t* path, int mode);
// The C run-time's open of a stream on a machine path: modes "r", "w", "a",
// "r+", "w+", "a+" (with "b" or "t", which change nothing). The open follows
// CreateFileW's rules, sharing reading and writing; the stream has a real
// descriptor but holds no share claim once open. Null with errno ENOENT
// (missing), EACCES (read-only file, sharing violation, folder, a volume not
// kept in a host folder) or EINVAL (mode).
FILE* _wfopen(const wchar_t* filename, const wchar_t* mode);

// Space of the volume holding the folder (NULL: the current drive). Any of the
// three results may be NULL.
BOOL GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes);
// Bit n set: drive letter 'A' + n has a volume.
DWORD GetLogicalDrives();
// The root given ("C:\", "C:" or NULL for the current drive) names a mounted
// volume's type; anything else DRIVE_NO_ROOT_DIR.
UINT GetDriveTypeW(LPCWSTR lpRootPathName);

// Paths. These answer the length written (without the terminator), or, when
// the buffer is short, the size needed (with it), or 0 on failure.
// GetFullPathNameW does not look at the files; lpFilePart (may be NULL) points
// at the last component in the buffer, NULL after a trailing backslash.
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart);
// Each component in the case it is stored with (ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND when missing). The buffers may be the same.
DWORD GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer);
// The user's temporary folder, with a trailing backslash.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
DWORD GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
DWORD GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
// The folder must exist (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_DIRECTORY for a file); the machine's own directory never changes.
BOOL SetCurrentDirectoryW(LPCWSTR lpPathName);
// The running program's path (hModule NULL); other modules fail with
// ERROR_MOD_NOT_FOUND. A short buffer is not cut: the call answers 0 with
// ERROR_INSUFFICIENT_BUFFER and an empty text.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
