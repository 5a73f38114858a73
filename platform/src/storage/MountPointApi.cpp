// The drive-root list and kernel32's mount-point calls.
#include "files/FilesCommon.h"
#include "storage/StorageExports.h"
#include "platform/VolumeManager.h"
#include "win/Volumes.h"

using namespace platform;
using platform::files::fail;

namespace {

VolumeManager& volumes() { return Machine::instance().volumes(); }

// Turns the manager's error code into a BOOL: 0 gives TRUE, and any other code goes through fail
// and gives FALSE.
BOOL answer(DWORD error) { return error ? fail(error, FALSE) : TRUE; }

}  // namespace

DWORD GetLogicalDriveStringsW(DWORD nBufferLength, LPWSTR lpBuffer) {
  const DWORD drives = files::names().logicalDrives();
  std::wstring roots;
  for (int i = 0; i < 26; ++i) {
    if (drives & (1u << i)) {
      roots += static_cast<wchar_t>(L'A' + i);
      // The explicit length 3 keeps the null that ends each root; without it the view would stop
      // before that null.
      roots += std::wstring_view(L":\\\0", 3);
    }
  }
  const DWORD needed = static_cast<DWORD>(roots.size() + 1);
  if (!lpBuffer || nBufferLength < needed) return needed;
  std::copy(roots.begin(), roots.end(), lpBuffer);
  lpBuffer[roots.size()] = L'\0';
  return static_cast<DWORD>(roots.size());
}

namespace platform::exports {

BOOL WINAPI GetVolumeNameForVolumeMountPointW(LPCWSTR lpszVolumeMountPoint, LPWSTR lpszVolumeName,
                                              DWORD cchBufferLength) {
  if (!lpszVolumeMountPoint || !lpszVolumeName) return fail(ERROR_INVALID_PARAMETER, FALSE);
  std::wstring name;
  if (const DWORD error = volumes().volumeName(files::text(lpszVolumeMountPoint), name)) return fail(error, FALSE);
  // The closing null counts too, so a name of 10 characters needs a buffer of 11. A shorter buffer
  // is left unwritten.
  if (cchBufferLength < name.size() + 1) return fail(ERROR_FILENAME_EXCED_RANGE, FALSE);
  std::copy(name.begin(), name.end(), lpszVolumeName);
  lpszVolumeName[name.size()] = L'\0';
  return TRUE;
}

BOOL WINAPI SetVolumeMountPointW(LPCWSTR lpszVolumeMountPoint, LPCWSTR lpszVolumeName) {
  if (!lpszVolumeMountPoint || !lpszVolumeName) return fail(ERROR_INVALID_PARAMETER, FALSE);
  return answer(volumes().setMountPoint(files::text(lpszVolumeMountPoint), files::text(lpszVolumeName)));
}

BOOL WINAPI DeleteVolumeMountPointW(LPCWSTR lpszVolumeMountPoint) {
  if (!lpszVolumeMountPoint) return fail(ERROR_INVALID_PARAMETER, FALSE);
  return answer(volumes().deleteMountPoint(files::text(lpszVolumeMountPoint)));
}

}  // namespace platform::exports
