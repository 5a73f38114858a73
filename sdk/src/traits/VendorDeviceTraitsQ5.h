// The platform family's traits.
#pragma once

#include "traits/VendorDeviceTraits.h"

namespace vorn {

// Q5 drives: 12-byte vendor blocks, the HID disk interface, services by
// discovery.
class CVendorDeviceTraitsQ5 : public CVendorDeviceTraits {
 public:
  // With privilege O the SCSI validator; without it the HID validator for a
  // drive with a HID interface, the non-administrator one for a removable or
  // CD-ROM volume, else VALIDATION_NO.
  ValidationAnswer validate(LPCWSTR path, CDeviceParams& record, bool privilegeO) override;
  // Discovery, then one implementation per listed service (Q5ServiceFactory);
  // false when discovery fails.
  bool registerAPIs(CUFDImpl& device) override;
  LPCWSTR getName() const override { return L"Q5"; }
  CDiskInterface* createDiskInterface() const override;
  CSCSICommand* createCommand(void* data, DWORD dataLength, WORD code, BYTE direction, BYTE lun,
                              DWORD timeoutMs) const override;
  std::unique_ptr<CSCSICommand> createOwnBufferCommand(DWORD dataLength, WORD code, BYTE direction, BYTE lun,
                                                       DWORD timeoutMs) const override;
  // The flash in sectors from service 3's record (reply bytes 35-38) x 512.
  bool calculateCapacity(CDeviceHandle& handle, ULONGLONG& capacity) override;
  // The drive's domain count (0x21); 200 when the drive cannot be opened or
  // asked.
  STATUS getLunsNum(CDeviceParams& record, DWORD& luns) override;
  std::unique_ptr<CHAUtils> createHAUtils() const override;
  // The firmware version command (0x103); 200 when the drive cannot be
  // opened or asked.
  STATUS setFwVersion(CDeviceParams& record) override;
};

}  // namespace vorn
