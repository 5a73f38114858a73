// SCSI commands through the older drive family's USB storage driver on
// Windows 98, by a device I/O control with a request block of the driver's.
#pragma once

#include <windows.h>

#include "transport/SCSIExec.h"

namespace vorn {

// The driver takes the LUN byte only from version 6.0.1873.1 on; whether it
// does is asked once, when the executor is made. The sense buffer and the
// time-out are not used. Stateless after construction.
class CSCSIExecWin98 : public CSCSIExec {
 public:
  // The USB vendor id of the drive family whose driver is looked up.
  static constexpr DWORD DRIVER_VENDOR_ID = 0x4B41;

  explicit CSCSIExecWin98(DWORD driverVendorId = DRIVER_VENDOR_ID);

  // LUN byte 0xFF: the plain request; any other LUN only with a driver that
  // takes LUNs (else false, nothing sent). True when the driver completed
  // the command with status 0.
  bool Exec(HANDLE handle, const BYTE* cdb, DWORD cdbLength, BYTE* data, DWORD dataLength, BYTE* sense,
            BYTE direction, BYTE lun, DWORD timeoutMs, DWORD* transferred) override;
  // The driver's readiness query on `handle`: true when the unit is ready.
  bool isReady(HANDLE handle);

  bool supportsLun() const { return m_supportsLun; }
  // Whether a driver version text "%d.%d.%d.%d" is at least 6.0.1873.1.
  static bool versionSupportsLun(const std::wstring& version);

 private:
  bool m_supportsLun;
};

}  // namespace vorn
