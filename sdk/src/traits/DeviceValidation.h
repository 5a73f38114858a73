// The validators that confirm a newly found drive for its family's traits.
#pragma once

#include <windows.h>

#include "traits/VendorDeviceTraits.h"

namespace vorn {

class CDeviceParams;

enum class DeviceValidatorKind {
  OLDER_FAMILY_SCSI,   // KAV drives, by SCSI
  PLATFORM_SCSI,       // Q5 drives, by SCSI
  PLATFORM_HID,        // Q5 drives, by their HID interface
  PLATFORM_NON_ADMIN,  // Q5 drives seen as volumes without pass-through rights
  OTHER_MAKERS_SCSI,   // other makers' drives, by SCSI
};

// Runs the validator of `kind` on the drive of `record` (found at `path`);
// on VALIDATION_YES the validator has filled the record. A validator that is
// not part of the SDK yet answers VALIDATION_NO. Blocks for the drive's
// commands.
ValidationAnswer RunDeviceValidator(DeviceValidatorKind kind, LPCWSTR path, CDeviceParams& record);

}  // namespace vorn
