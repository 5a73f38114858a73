#include "commands/SCSICommands.h"
#include "logger/Log.h"
#include "transport/DeviceHandle.h"
#include "transport/SCSIExec.h"
#include "vorn/SDKUtils.h"

namespace vorn {

namespace {
constexpr int UNIT_READY_TRIES = 20;
constexpr DWORD UNIT_READY_PAUSE_MS = 100;
}  // namespace

int CSDKUtils::PollForUnitReady(CDeviceHandle& handle) {
  bool ready = false;
  bool notReady = false;
  for (int test = 0; test < UNIT_READY_TRIES; ++test) {
    CSCSITestUnitReady unitReady;
    SetLastError(ERROR_SUCCESS);
    ready = handle.isOpen() && SCSIExecutor().executeCommand(handle.handle(), unitReady);
    // Only a handle whose drive left is stale; closing any other would drop
    // the caller's volume lock.
    const bool stale = !handle.isOpen() || (!ready && GetLastError() == ERROR_DEVICE_NOT_CONNECTED);
    notReady = !ready && !stale && unitReady.isNotReady();
    if (ready || notReady) break;
    VORN_LOG(LOG_DEBUG, "CSDKUtils::PollForUnitReady(CDeviceHandle&) --- The device is not ready yet - test#%d", test);
    Sleep(UNIT_READY_PAUSE_MS);
    // Its own path: the drive's default path may now show another domain.
    if (stale) handle.reopen();
  }
  if (notReady) {
    VORN_LOG(LOG_DEBUG, "CSDKUtils::PollForUnitReady(CDeviceHandle&) --- unit is secured");
    return UNIT_SECURED;
  }
  if (ready) {
    VORN_LOG(LOG_DEBUG, "CSDKUtils::PollForUnitReady(CDeviceHandle&) --- Test unit ready ok");
    return UNIT_READY;
  }
  return UNIT_GAVE_UP;
}

}  // namespace vorn
