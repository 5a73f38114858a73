// The SDK utilities that start transparent reconnects.
#include <cwchar>
#include <vector>

#include "core/SimpleSingleton.h"
#include "core/UFDImpl.h"
#include "discovery/DevicePoll.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "reconnect/KAVReconnectStrategies.h"
#include "reconnect/Q5ReconnectStrategies.h"
#include "reconnect/TransparentReconnectionsManager.h"
#include "transport/DeviceHandle.h"
#include "vorn/FunctionCall.h"
#include "vorn/SDKUtils.h"
#include "vorn/StatusCallbackSynchronizer.h"

namespace vorn {
namespace {

// Time-outs are in seconds; the strategy's wait multiplies them by 1000, so 40 becomes 40000 ms.
constexpr LONG AS_REMOVABLE_TIMEOUT_S = 40;
constexpr LONG AS_CD_TIMEOUT_S = 20;
constexpr LONG NON_ADMIN_TIMEOUT_S = 100;
constexpr LONG NON_ADMIN_LAPTOP_TIMEOUT_S = 140;
// Counted in WCHARs. A longer list of roots costs driveRoots a second call.
constexpr DWORD ROOTS_START_LEN = 256;

const CPlatformFactory& platform() { return TSimpleSingleton<CPlatformFactory, 1>::instance(); }

// Hands the strategy over to the manager, registered under the device's serial number. The
// strategy keeps a reference to the device, so the device has to outlive it.
bool registerActive(std::unique_ptr<CTransparentReconnect> strategy, const CUFDImpl& device, bool block) {
  return TSimpleSingleton<CTransparentReconnectionsManager, 1>::instance().Register(std::move(strategy),
                                                                                    device.serialNumber(), block);
}

// Windows shows the drive's new volume by itself to an administrator on the
// counting platforms and on Windows Me; a record that has the interface
// already needs nothing either.
bool showsByItself(const CUFDImpl& device, DWORD interfaceType) {
  // Without the privilege, or on other platforms, only the interface types in the record decide.
  const bool admin = platform().getPrivilege(PRIVILEGE_O);
  if (admin && (platform().isReconnectCountingPlatform() || platform().getPlatformCode() == PLATFORM_WINME))
    return true;
  return (device.interfaceTypes() & interfaceType) != 0;
}

// onDone (0) on a thread of its own, as a reconnect would deliver it.
void doneLater(CStatusCallback* callback) {
  if (!callback) return;
  // Closing the thread handle does not end the thread; it only gives up this reference to it.
  if (HANDLE thread = StartStatusCallbackThread(callback, &CStatusCallback::onDone, STATUS_OK)) CloseHandle(thread);
}

// The drive's roots ("E:\", zero, ..., zero), asked again once with the
// length they need; false when they cannot be listed. A drive without
// letters has none.
bool driveRoots(const CUFDImpl& device, std::vector<WCHAR>& roots) {
  // Passed to getPathStrings, which puts the needed length here when the buffer is too small; the
  // second pass allocates that much.
  DWORD length = ROOTS_START_LEN;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The zero fill makes an untouched buffer read as an empty list, so a drive without letters
    // (STATUS_PATH_ERROR) can count as success.
    roots.assign(length, L'\0');
    const STATUS status = device.getPathStrings(roots.data(), length);
    if (status != STATUS_BUFFER_TOO_SMALL) return status == STATUS_OK || status == STATUS_PATH_ERROR;
  }
  return false;
}

// What is written to the drive's removable volumes reaches it before it
// leaves the bus.
void flushRemovableVolumes(CUFDImpl& device, const std::vector<WCHAR>& roots) {
  const bool admin = platform().getPrivilege(PRIVILEGE_O);
  // Each step skips one root and its terminator: from "E:\" it moves 3 + 1 characters to the next
  // root, and an empty string ends the list.
  for (LPCWSTR root = roots.data(); *root; root += std::wcslen(root) + 1) {
    if (GetDriveTypeW(root) != DRIVE_REMOVABLE) continue;
    // "E:\" becomes "\\.\E:". A trailing backslash would name the root directory and not the
    // volume.
    const std::wstring volume = std::wstring(L"\\\\.\\") + root[0] + L':';
    if (!admin) {
      CSDKUtils::flushVolume(volume.c_str());
      continue;
    }
    // Flushing a whole volume with FlushFileBuffers takes a handle with write access and
    // administrator rights, hence the separate branch above. Sharing both ways lets the open
    // succeed beside other users of the volume. A volume that cannot be opened is passed over, so
    // one failure does not stop the others from being flushed.
    CDeviceHandle handle(&device, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (handle.open(volume.c_str(), 0) != INVALID_HANDLE_VALUE) FlushFileBuffers(handle.handle());
  }
}

}  // namespace

// The strategy takes the handle and is told to forget the drive on failure, in contrast to the
// non-administrator one, which passes false for that.
bool CSDKUtils::TransparentReconnectDetachAttach(std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device,
                                                 LONG timeoutSeconds, bool commandFlag, bool block,
                                                 CStatusCallback* callback, const std::array<BYTE, 4>* parameters) {
  return registerActive(std::make_unique<CTransparentReconnectDetachAttach>(
                            std::move(handle), device, timeoutSeconds, commandFlag, true, callback, parameters),
                        device, block);
}

bool CSDKUtils::TransparentReconnectSwapToDisk(std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device,
                                               LONG timeoutSeconds, bool commandFlag, bool block,
                                               CStatusCallback* callback, const std::array<BYTE, 4>* parameters) {
  return registerActive(std::make_unique<CTransparentReconnectSwapToDisk>(
                            std::move(handle), device, timeoutSeconds, commandFlag, true, callback, parameters),
                        device, block);
}

bool CSDKUtils::TransparentReconnectNonAdmin(CUFDImpl& device, LONG timeoutSeconds, bool block,
                                             CStatusCallback* callback) {
  return registerActive(std::make_unique<CQ5TransparentReconnectNonAdmin>(device, timeoutSeconds, callback),
                        device, block);
}

// The holder is left untouched when no reconnect is needed, but is emptied as soon as one is
// requested, even if the registration is then rejected. Blocking is asked for exactly when there
// is no callback, as the return value is then the caller's only answer.
bool CSDKUtils::ReconnectAsRemovable(std::unique_ptr<CDeviceHandle>& holder, CUFDImpl& device,
                                     CStatusCallback* callback) {
  if (showsByItself(device, INTERFACE_REMOVABLE)) {
    // The callback runs on another thread and may be called before this function returns.
    doneLater(callback);
    return true;
  }
  if (!holder) return false;
  // Windows Me gets here only without privilege O, since showsByItself has already answered for an
  // administrator.
  if (platform().getPlatformCode() == PLATFORM_WINME)
    return TransparentReconnectDetachAttach(std::move(holder), device, AS_REMOVABLE_TIMEOUT_S, false, !callback,
                                            callback, nullptr);
  return TransparentReconnectSwapToDisk(std::move(holder), device, AS_REMOVABLE_TIMEOUT_S, false, !callback,
                                        callback, nullptr);
}

bool CSDKUtils::ReconnectAsCD(std::unique_ptr<CDeviceHandle>& holder, CUFDImpl& device, CStatusCallback* callback) {
  if (showsByItself(device, INTERFACE_CDROM)) {
    doneLater(callback);
    return true;
  }
  // Checked after showsByItself, so a null holder is acceptable when no reconnect is needed.
  if (!holder) return false;
  return TransparentReconnectDetachAttach(std::move(holder), device, AS_CD_TIMEOUT_S, true, !callback, callback,
                                          nullptr);
}

bool CSDKUtils::enablePrivateCommands(CUFDImpl& device) {
  // The synchronizer would outlive neither the wait nor the reconnect.
  if (CDevicePoll::isPollThread()) {
    // The drive's events are handled on the poll thread, so waiting on it would hold up the very
    // connections that end the wait.
    KavAssertFailed("!CDevicePoll::isPollThread()", __FILE__, __LINE__);
    return false;
  }
  const LONG timeoutSeconds = platform().isIBMLaptop() ? NON_ADMIN_LAPTOP_TIMEOUT_S : NON_ADMIN_TIMEOUT_S;
  const DWORD code = platform().getPlatformCode();
  // An inclusive range that relies on the platform codes being in order. The flush has to precede
  // the registration, because the reconnect may take the drive away from then on.
  if (code >= PLATFORM_WIN2K_SP4 && code <= PLATFORM_WINXP_SP3) {
    std::vector<WCHAR> roots;
    // Stops before anything is started, so the drive is not taken off the bus with its volumes
    // unflushed.
    if (!driveRoots(device, roots)) return false;
    flushRemovableVolumes(device, roots);
  }
  CStatusCallbackSynchronizer synchronizer;
  // A rejected reconnect reports to the synchronizer as well.
  TransparentReconnectNonAdmin(device, timeoutSeconds, false, &synchronizer);
  // Registration was asked not to block, so the waiting happens here. The synchronizer is on the
  // stack and has to stay alive until this returns.
  const STATUS status = synchronizer.wait();
  VORN_LOG(LOG_DEBUG, "CSDKUtils::enablePrivateCommands - return from TransparentReconnect NonAdmin with %s",
           status == STATUS_OK ? L"success" : L"failed");
  return status == STATUS_OK;
}

}  // namespace vorn
