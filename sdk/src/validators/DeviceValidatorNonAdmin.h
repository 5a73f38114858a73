// Recognises a Q5 drive's volume without administrator rights: by the USB
// identity provider and a walk of the USB tree, without opening the drive.
#pragma once

#include "validators/DeviceValidator.h"

namespace vorn {

class CDeviceValidatorNonAdmin : public CDeviceValidator {
 public:
  // Runs without a handle: a process without privilege O opens none.
  ValidationAnswer isUFD(CDeviceParams& record) override;
  // The handle, open or not, is not used.
  ValidationAnswer isUFD(CDeviceHandle& handle, CDeviceParams& record) override { return isUFDImpl(handle, record); }

 protected:
  ValidationAnswer isUFDImpl(CDeviceHandle& handle, CDeviceParams& record) override;
};

}  // namespace vorn
