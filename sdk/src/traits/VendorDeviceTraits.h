// Everything that differs between the drive families.
#pragma once

#include <memory>
#include <windows.h>

#include "transport/DeviceRecord.h"
#include "vorn/Status.h"

namespace vorn {

class CDeviceHandle;
class CDeviceParams;
class CHAUtils;
class CSCSICommand;
class CUFDImpl;

// A family's answer to a newly found drive.
enum ValidationAnswer : int {
  VALIDATION_YES = 0,        // a drive of this family; the record is filled
  VALIDATION_NO = 1,         // not this family
  VALIDATION_CANT_TELL = 2,  // stop looking; the arrival logic asks again later
};

// One stateless object per family (KAV, Q5, ANY), owned by the vendor
// identifier; device records point to the one that recognised them. Every
// operation that reaches the drive sends its commands and blocks for them;
// the objects themselves are safe to share between threads.
class CVendorDeviceTraits : public IVendorTransportTraits {
 public:
  CVendorDeviceTraits() = default;
  CVendorDeviceTraits(const CVendorDeviceTraits&) = delete;
  CVendorDeviceTraits& operator=(const CVendorDeviceTraits&) = delete;

  // Whether the drive at `path` (the record's default path) is of this
  // family, with the process's privilege O (SCSI pass-through of private
  // commands): the family's validator asks the drive on a handle of its own.
  // On VALIDATION_YES the validator has filled `record`.
  virtual ValidationAnswer validate(LPCWSTR path, CDeviceParams& record, bool privilegeO) = 0;
  // Creates the drive's service implementations and registers them in
  // `device`. Runs commands on the drive.
  virtual bool registerAPIs(CUFDImpl& device) = 0;
  // "Q5", "KAV" or "ANY Device"; static storage.
  virtual LPCWSTR getName() const = 0;
  // Whether `serial` is a serial number of this family; any non-null text
  // by default.
  virtual bool isValidSerial(LPCWSTR serial) const { return serial != nullptr; }
  // A CDiskInterfaceNotSupported by default.
  CDiskInterface* createDiskInterface() const override;
  // A new vendor command with a zeroed buffer of its own; null (the
  // default) when the family sends no private commands.
  virtual std::unique_ptr<CSCSICommand> createOwnBufferCommand(DWORD dataLength, WORD code, BYTE direction,
                                                               BYTE lun, DWORD timeoutMs) const;
  // The drive's capacity in bytes, read over `handle` (opened for the call
  // when closed). False, with `capacity` unchanged, when it cannot be read.
  virtual bool calculateCapacity(CDeviceHandle& handle, ULONGLONG& capacity) = 0;
  // The drive's number of LUNs; `luns` is unchanged on failure (104, 200 or
  // 300 as the family says).
  virtual STATUS getLunsNum(CDeviceParams& record, DWORD& luns) = 0;
  // A new access object of the family's hidden-area pages; null when the
  // family has none.
  virtual std::unique_ptr<CHAUtils> createHAUtils() const = 0;
  // Reads the firmware version from the drive into `record`; 200 (record
  // unchanged) when it cannot.
  virtual STATUS setFwVersion(CDeviceParams& record) = 0;

 protected:
  // One LUN per drive letter of the record; 104 without letters.
  static STATUS countDriveLetters(const CDeviceParams& record, DWORD& luns);
};

}  // namespace vorn
