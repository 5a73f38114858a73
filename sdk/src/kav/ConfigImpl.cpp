/*
 * Answers with the drive's configuration flags after checking in order: device present, still
 * connected, handle open.
 */
#include "kav/ConfigImpl.h"

#include "core/UFDImpl.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceHandleGuard.h"
#include "vorn/SDKUtils.h"

namespace vorn::kav {

std::unique_ptr<CKAVAPI> CConfigImpl::clone() const { return std::make_unique<CConfigImpl>(*this); }

STATUS CConfigImpl::getDeviceConfiguration(DWORD& flags) {
  if (!getDevice()) return STATUS_DEVICE_NOT_CONNECTED;
  // The connection's own status goes back unchanged and no handle is opened, so a caller can tell
  // a departed drive from one that does not answer.
  if (const STATUS status = getDevice()->getConnectionStatus(); status != STATUS_OK) return status;
  CDeviceHandle handle(getDevice(), true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  CDeviceHandleGuard guard(handle);
  if (!guard.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  return CSDKUtils::getDeviceConfiguration(handle, flags) ? STATUS_OK : STATUS_COMMUNICATION_FAILURE;
}

}  // namespace vorn::kav
