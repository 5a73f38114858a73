// DeleteFileW, MoveFileW, MoveFileExW, CopyFileW.
#include "files/FilesCommon.h"
#include "win/Files.h"

using namespace platform;
using platform::files::fail;

BOOL DeleteFileW(LPCWSTR lpFileName) {
  ResolvedPath resolved;
  if (const DWORD error = files::resolveFile(lpFileName, resolved)) return fail(error, FALSE);
  FileEntry entry;
  // The entry is not read afterwards. The call is made for its error, which reaches the caller
  // before the volume is asked to delete.
  if (const DWORD error = files::statFile(resolved, entry)) return fail(error, FALSE);
  if (const DWORD error = resolved.volume->deleteFile(resolved.components)) return fail(error, FALSE);
  return TRUE;
}

// Both names are resolved before the source is looked up, so a bad new name is reported even when
// the source is missing. On one volume this is a single move. Between volumes it becomes a copy
// followed by a delete, which needs MOVEFILE_COPY_ALLOWED and is done for files only.
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  if (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT) return fail(ERROR_NOT_SUPPORTED, FALSE);
  ResolvedPath from, to;
  if (const DWORD error = files::resolveFile(lpExistingFileName, from)) return fail(error, FALSE);
  if (const DWORD error = files::resolveFile(lpNewFileName, to)) return fail(error, FALSE);
  FileEntry source;
  if (const DWORD error = files::statFile(from, source)) return fail(error, FALSE);
  if (source.isDirectory() && files::holdsCurrentDirectory(from, true)) return fail(ERROR_SHARING_VIOLATION, FALSE);
  const bool replace = dwFlags & MOVEFILE_REPLACE_EXISTING;

  if (from.volume == to.volume) {
    if (const DWORD error = from.volume->move(from.components, to.components, replace)) return fail(error, FALSE);
    return TRUE;
  }
  if (source.isDirectory() || !(dwFlags & MOVEFILE_COPY_ALLOWED)) return fail(ERROR_NOT_SAME_DEVICE, FALSE);
  // A taken target comes back from copyFile as ERROR_FILE_EXISTS, which CopyFileW passes on
  // unchanged, while a move answers ERROR_ALREADY_EXISTS. The source is deleted only after the
  // copy succeeded, so a failed copy leaves it in place.
  if (const DWORD error = files::copyFile(from, to, !replace))
    return fail(error == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : error, FALSE);
  if (const DWORD error = from.volume->deleteFile(from.components)) return fail(error, FALSE);
  return TRUE;
}

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  return MoveFileExW(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  ResolvedPath from, to;
  if (const DWORD error = files::resolveFile(lpExistingFileName, from)) return fail(error, FALSE);
  if (const DWORD error = files::resolveFile(lpNewFileName, to)) return fail(error, FALSE);
  if (const DWORD error = files::copyFile(from, to, bFailIfExists)) return fail(error, FALSE);
  return TRUE;
}
