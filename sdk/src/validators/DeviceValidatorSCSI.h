// The validators that ask the drive by SCSI pass-through; this one
// recognises the older family (KAV).
#pragma once

#include "validators/DeviceValidator.h"

namespace vorn {

class CDeviceValidatorSCSI : public CDeviceValidator {
 protected:
  // Works on a copy of the record: reads INQUIRY into it (with REQUEST SENSE
  // for a CD unit on the NT family), runs validate, and on YES copies it
  // back and adds the USB ids from the USB identity provider.
  ValidationAnswer isUFDImpl(CDeviceHandle& handle, CDeviceParams& record) override;
  // `deviceType` is the INQUIRY peripheral device type.
  virtual ValidationAnswer validate(CDeviceHandle& handle, CDeviceParams& record, BYTE deviceType);

  // The record's type flags fit the unit: the CD-ROM flag for type 5, else
  // the removable one; a record with neither, and Windows 98 SE, pass.
  static bool kindFits(const CDeviceParams& record, BYTE deviceType);
  // REQUEST SENSE; false when it fails, else `senseKey` holds sense byte 2.
  static bool requestSense(CDeviceHandle& handle, BYTE& senseKey);
};

}  // namespace vorn
