// GetFileAttributesW, SetFileAttributesW, _waccess.
#include <cerrno>

#include "files/FilesCommon.h"
#include "win/Files.h"

using namespace platform;
using platform::files::fail;

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  ResolvedPath resolved;
  if (const DWORD error = files::resolveFile(lpFileName, resolved)) return fail(error, INVALID_FILE_ATTRIBUTES);
  FileEntry entry;
  if (const DWORD error = files::statFile(resolved, entry)) return fail(error, INVALID_FILE_ATTRIBUTES);
  // Win32 callers expect a nonzero value here, so an entry without attributes is reported as
  // FILE_ATTRIBUTE_NORMAL.
  return entry.attributes ? entry.attributes : FILE_ATTRIBUTE_NORMAL;
}

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  ResolvedPath resolved;
  if (const DWORD error = files::resolveFile(lpFileName, resolved)) return fail(error, FALSE);
  FileEntry entry;
  // The entry itself is not used; statFile is called for its checks. setAttributes receives only
  // the components, so a file named with a trailing backslash has to be refused here.
  if (const DWORD error = files::statFile(resolved, entry)) return fail(error, FALSE);
  if (const DWORD error = resolved.volume->setAttributes(resolved.components, dwFileAttributes))
    return fail(error, FALSE);
  return TRUE;
}

int _waccess(const wchar_t* path, int mode) {
  // Leaves 0, 2, 4 and 6 as accepted modes.
  if (mode & ~6) {
    errno = EINVAL;
    return -1;
  }
  ResolvedPath resolved;
  FileEntry entry;
  if (files::resolveFile(path, resolved) != ERROR_SUCCESS || files::statFile(resolved, entry) != ERROR_SUCCESS) {
    errno = ENOENT;
    return -1;
  }
  // Only a write request (2 or 6) can be denied, and only for a read-only file; on folders the
  // flag is ignored. Read permission (4) amounts to existence.
  if ((mode & 2) && !entry.isDirectory() && (entry.attributes & FILE_ATTRIBUTE_READONLY)) {
    errno = EACCES;
    return -1;
  }
  return 0;
}
