// RegisterDeviceNotificationW and UnregisterDeviceNotification.
#include <cstddef>

#include "platform/DeviceNotifier.h"
#include "win/Errors.h"

// The checks run from the flags to the header to the device type, so the filter memory is read
// only as far as its stated size has been verified. Each refusal sets its own last error and
// returns null before the notifier is touched.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags) {
  if (Flags & DEVICE_NOTIFY_SERVICE_HANDLE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (Flags & ~DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) {
    SetLastError(ERROR_INVALID_FLAGS);
    return nullptr;
  }
  const auto* header = static_cast<const DEV_BROADCAST_HDR*>(NotificationFilter);
  // The size must cover the common header before dbch_devicetype may be read.
  if (!header || header->dbch_size < sizeof(DEV_BROADCAST_HDR)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  if (header->dbch_devicetype == DBT_DEVTYP_HANDLE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // Measuring up to dbcc_name accepts a filter without a name, since only dbcc_classguid is read
  // from it.
  if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
      header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  const auto* filter = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(NotificationFilter);
  HDEVNOTIFY registration = platform::DeviceNotifier::instance().add(
      static_cast<HWND>(hRecipient), (Flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0, filter->dbcc_classguid);
  // A null registration from add is reported as a bad recipient window.
  if (!registration) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return registration;
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle) {
  if (platform::DeviceNotifier::instance().remove(Handle)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}
