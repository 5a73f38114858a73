// The traits of other makers' drives.
#pragma once

#include "traits/VendorDeviceTraits.h"

namespace vorn {

// Drives of other makers: no private commands (every one fails), no sector
// access of their own.
class CVendorDeviceTraitsANY : public CVendorDeviceTraits {
 public:
  // The other makers' SCSI validator with privilege O, else VALIDATION_NO.
  ValidationAnswer validate(LPCWSTR path, CDeviceParams& record, bool privilegeO) override;
  // Utilities, then direct communication; true.
  bool registerAPIs(CUFDImpl& device) override;
  LPCWSTR getName() const override { return L"ANY Device"; }
  // A non-empty text.
  bool isValidSerial(LPCWSTR serial) const override { return serial && *serial; }
  // None: private commands to these drives fail.
  CSCSICommand* createCommand(void*, DWORD, WORD, BYTE, BYTE, DWORD) const override { return nullptr; }
  // The disk interface's capacity.
  bool calculateCapacity(CDeviceHandle& handle, ULONGLONG& capacity) override;
  // One LUN per drive letter; 104 without letters.
  STATUS getLunsNum(CDeviceParams& record, DWORD& luns) override { return countDriveLetters(record, luns); }
  // No hidden area.
  std::unique_ptr<CHAUtils> createHAUtils() const override;
  // Nothing to read: 0.
  STATUS setFwVersion(CDeviceParams&) override { return STATUS_OK; }
};

}  // namespace vorn
