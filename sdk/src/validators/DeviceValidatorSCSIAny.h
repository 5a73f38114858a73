// Accepts another maker's removable drive that the USB identity provider
// knows by serial number.
#pragma once

#include "validators/DeviceValidatorSCSI.h"

namespace vorn {

class CDeviceValidatorSCSIAny : public CDeviceValidatorSCSI {
 protected:
  ValidationAnswer validate(CDeviceHandle& handle, CDeviceParams& record, BYTE deviceType) override;
};

}  // namespace vorn
