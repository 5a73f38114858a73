// A handle of the SDK's own on a drive.
#pragma once

#include <windows.h>

#include "transport/DeviceHandle.h"
#include "transport/DeviceHandleGuard.h"
#include "transport/DeviceRecord.h"

namespace vorn {

// Opened on the drive's default path (read and write access, shared for
// both) when built, closed when it goes; isOpen() tells whether it opened.
class CDriveHandle : public CDeviceHandle {
 public:
  explicit CDriveHandle(IDeviceRecord& record)
      : CDeviceHandle(&record, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE),
        m_guard(*this) {}

 private:
  CDeviceHandleGuard m_guard;
};

}  // namespace vorn
