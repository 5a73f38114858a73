// The older family's traits.
#pragma once

#include "traits/VendorDeviceTraits.h"

namespace vorn {

// KAV drives: 14-byte vendor blocks, no sector access of their own,
// services by firmware version.
class CVendorDeviceTraitsKAV : public CVendorDeviceTraits {
 public:
  static constexpr DWORD SERIAL_LENGTH = 16;

  // The SCSI validator with privilege O, else VALIDATION_NO.
  ValidationAnswer validate(LPCWSTR path, CDeviceParams& record, bool privilegeO) override;
  // The implementations KAVServicesFor the record's firmware; true.
  bool registerAPIs(CUFDImpl& device) override;
  LPCWSTR getName() const override { return L"KAV"; }
  // Exactly 16 characters.
  bool isValidSerial(LPCWSTR serial) const override;
  // The time-out is not passed: the executor sets it afterwards.
  CSCSICommand* createCommand(void* data, DWORD dataLength, WORD code, BYTE direction, BYTE lun,
                              DWORD timeoutMs) const override;
  std::unique_ptr<CSCSICommand> createOwnBufferCommand(DWORD dataLength, WORD code, BYTE direction, BYTE lun,
                                                       DWORD timeoutMs) const override;
  // Below firmware 2.5 the disk interface's capacity, else the deposit
  // parameters' total sectors x 512. `handle` must be on a CDeviceParams.
  bool calculateCapacity(CDeviceHandle& handle, ULONGLONG& capacity) override;
  // Without privilege O 104. A HID drive has 1 LUN. From firmware 4.3 the
  // configuration mode (0x360): 1 or 2 give 2 LUNs, 3 gives 1, others 104,
  // a failed command 300. Firmware 1.11 has 2 LUNs. Otherwise one LUN per
  // drive letter, 104 without letters.
  STATUS getLunsNum(CDeviceParams& record, DWORD& luns) override;
  std::unique_ptr<CHAUtils> createHAUtils() const override;
  // The firmware text of REPORT IDENTIFYING INFORMATION; 200 when the drive
  // cannot be opened or asked, or has no text.
  STATUS setFwVersion(CDeviceParams& record) override;
};

}  // namespace vorn
