// Drive letters and free space.
#include "files/FilesCommon.h"
#include "win/Files.h"

using namespace platform;
using platform::files::fail;

namespace {

bool isLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

BOOL GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
  // Declared outside the block because lpDirectoryName may point into it until the path is
  // resolved.
  std::wstring current;
  if (!lpDirectoryName) {
    // Keeps the drive root: C:\Users becomes C:\.
    current = files::names().currentDirectory().substr(0, 3);
    lpDirectoryName = current.c_str();
  }
  ResolvedPath resolved;
  if (const DWORD error = files::resolveFile(lpDirectoryName, resolved))
    return fail(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error, FALSE);
  FileEntry entry;
  // Asks the volume directly instead of statFile, so a file named with a trailing backslash gets
  // ERROR_DIRECTORY, not ERROR_INVALID_NAME.
  if (const DWORD error = resolved.volume->stat(resolved.components, entry))
    return fail(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error, FALSE);
  if (!entry.isDirectory()) return fail(ERROR_DIRECTORY, FALSE);
  ULONGLONG available = 0, total = 0, free = 0;
  if (const DWORD error = resolved.volume->freeSpace(available, total, free)) return fail(error, FALSE);
  // Each of the three results is optional.
  if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = available;
  if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = total;
  if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = free;
  return TRUE;
}

DWORD GetLogicalDrives() { return files::names().logicalDrives(); }

UINT GetDriveTypeW(LPCWSTR lpRootPathName) {
  std::wstring root = lpRootPathName ? std::wstring(files::text(lpRootPathName))
                                     : files::names().currentDirectory().substr(0, 3);
  const bool isRoot = root.size() >= 2 && root.size() <= 3 && isLetter(root[0]) && root[1] == L':' &&
                      (root.size() == 2 || root[2] == L'\\' || root[2] == L'/');
  return isRoot ? files::names().driveType(root[0]) : DRIVE_NO_ROOT_DIR;
}
