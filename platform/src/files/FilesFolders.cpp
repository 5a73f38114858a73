// CreateDirectoryW, RemoveDirectoryW.
#include "files/FilesCommon.h"
#include "win/Files.h"

using namespace platform;
using platform::files::fail;

namespace {

// Folders are limited to leave room for an 8.3 file name below them.
constexpr std::size_t kMaxFolderPath = MAX_PATH - 12;

bool isExtended(std::wstring_view path) { return path.substr(0, 4) == L"\\\\?\\"; }

}  // namespace

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (!lpPathName) return fail(ERROR_INVALID_PARAMETER, FALSE);
  const std::wstring_view path = files::text(lpPathName);
  std::wstring full;
  if (const DWORD error = files::names().fullPath(path, full)) return fail(error, FALSE);
  if (!isExtended(path) && full.size() > kMaxFolderPath) return fail(ERROR_FILENAME_EXCED_RANGE, FALSE);
  ResolvedPath resolved;
  if (const DWORD error = files::resolveFile(lpPathName, resolved)) return fail(error, FALSE);
  if (const DWORD error = resolved.volume->createDirectory(resolved.components)) return fail(error, FALSE);
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  ResolvedPath resolved;
  if (const DWORD error = files::resolveFile(lpPathName, resolved)) return fail(error, FALSE);
  FileEntry entry;
  if (const DWORD error = resolved.volume->stat(resolved.components, entry)) return fail(error, FALSE);
  // Only a directory is held back here. For a file the test is skipped, and removeDirectory
  // decides on the error.
  if (entry.isDirectory() && files::holdsCurrentDirectory(resolved, false)) return fail(ERROR_SHARING_VIOLATION, FALSE);
  if (const DWORD error = resolved.volume->removeDirectory(resolved.components)) return fail(error, FALSE);
  return TRUE;
}
