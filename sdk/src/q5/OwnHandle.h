// The handle that a platform service opens on its drive for one operation.
#pragma once

#include <windows.h>

#include "core/UFDImpl.h"
#include "transport/DeviceHandle.h"

namespace vorn::q5 {

// On the device record, owning, read and write, shared for both; closed
// until opened (CDeviceHandleGuard opens it on the default path).
class COwnHandle : public CDeviceHandle {
 public:
  explicit COwnHandle(CUFDImpl* device)
      : CDeviceHandle(device, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE) {}
};

}  // namespace vorn::q5
