// Recognises a Q5 drive by SCSI pass-through.
#pragma once

#include "validators/DeviceValidatorSCSI.h"

namespace vorn {

class CDeviceValidatorSCSIQ5 : public CDeviceValidatorSCSI {
 protected:
  // Waits for the unit (up to 20 TEST UNIT READY tries 100 ms apart), knows
  // the drive by its INQUIRY texts or REPORT ID, and takes the serial number
  // and description from the USB identity provider: CANT_TELL while it
  // knows no serial number (the registry may lag an arrival).
  ValidationAnswer validate(CDeviceHandle& handle, CDeviceParams& record, BYTE deviceType) override;
};

}  // namespace vorn
