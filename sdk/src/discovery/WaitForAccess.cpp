/*
 * Waits until the removable volume of a drive can be opened for reading and writing. The drive's
 * letter mask is converted to a list of root paths, the first removable root is picked, and that
 * path is probed until it answers or the tries run out.
 */
#include <cerrno>
#include <cwchar>
#include <string>
#include <vector>

#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceRecord.h"
#include "transport/MaskConvert.h"
#include "vorn/SDKUtils.h"

namespace vorn {

namespace {
constexpr int ACCESS_TRIES = 20;
constexpr DWORD ACCESS_PAUSE_MS = 200;
constexpr DWORD ROOTS_START_LENGTH = 256;
constexpr int READ_AND_WRITE = 6;

// The drive roots of `letters` (the list of "%c:\" and zeros); false when
// the converter fails twice or there is none.
bool driveRoots(DWORD letters, std::vector<WCHAR>& roots) {
  const CMaskConvert* convertor = TSimpleSingleton<CPlatformFactory, 1>::instance().getSlot<CMaskConvert>();
  if (!convertor) return false;
  DWORD length = ROOTS_START_LENGTH;
  roots.assign(length, L'\0');
  STATUS status = convertor->convert(letters, roots.data(), length);
  // The retry allocates by `length`, so it helps only if convert() has raised that value to the
  // size it needs.
  if (status == STATUS_BUFFER_TOO_SMALL) {
    roots.assign(length, L'\0');
    status = convertor->convert(letters, roots.data(), length);
  }
  return status == STATUS_OK;
}

}  // namespace

bool CSDKUtils::WaitForAccess(CDeviceHandle& handle) {
  std::vector<WCHAR> roots;
  if (!handle.params() || !driveRoots(handle.params()->driveMask(), roots)) return false;
  std::wstring root;
  // The list ends at an empty string. Each step skips a root and its terminator, so "E:\" advances
  // the pointer by 4 characters.
  for (LPCWSTR candidate = roots.data(); *candidate; candidate += std::wcslen(candidate) + 1) {
    if (GetDriveTypeW(candidate) != DRIVE_REMOVABLE) continue;
    root = candidate;
    break;
  }
  // Each failed try is followed by a pause, so giving up takes about 20 * 200 ms = 4 seconds.
  for (int attempt = 0; attempt < ACCESS_TRIES; ++attempt) {
    if (_waccess(root.c_str(), READ_AND_WRITE) == 0) {
      VORN_LOG(LOG_DEBUG, "CSDKUtils::WaitForAccess - Access approved at %s", root.c_str());
      return true;
    }
    // errno is saved at once, since the logging calls below may change it.
    const int error = errno;
    if (error == ENOENT)
      VORN_LOG(LOG_DEBUG, "CSDKUtils::WaitForAccess - Path not found, no device is mounted at %s --- %d",
               root.c_str(), attempt);
    else if (error == EACCES)
      VORN_LOG(LOG_DEBUG, "CSDKUtils::WaitForAccess - Access denied, device mounted at %s is not ready --- %d",
               root.c_str(), attempt);
    else
      VORN_LOG(LOG_ERROR, "CSDKUtils::WaitForAccess - Error testing device mounted at %s, errno is %d --- %d",
               root.c_str(), error, attempt);
    Sleep(ACCESS_PAUSE_MS);
  }
  return false;
}

}  // namespace vorn
