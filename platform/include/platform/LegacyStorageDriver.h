// The older drive family's USB storage driver on Windows 98: on a 9x profile
// every plugged drive is offered as the device "\\.\<StorageNames::
// legacyDriverName>", which takes one control code with a request block of
// the driver's own. The block's pointer fields make its x86_64 form longer
// than the 32-bit one: kRequestSize replaces 32 bytes and kLunRequestSize 36.
#pragma once

#include <cstddef>

#include "win/IoControl.h"
#include "win/Types.h"

namespace platform::legacy {

inline constexpr DWORD kDriverControl = CTL_CODE(FILE_DEVICE_UNKNOWN, 0, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(kDriverControl == 0x220000);

// operation.
inline constexpr DWORD kExecute = 0;
inline constexpr DWORD kReadiness = 1;
inline constexpr DWORD kExecuteOnLun = 2;

struct DriverRequest {
  DWORD operation;
  const BYTE* cdb;
  DWORD cdbLength;
  BYTE* data;
  DWORD dataLength;
  DWORD readFlag;  // 1: device to host
  DWORD* status;   // set by the driver: the SCSI status, 0 = success
  DWORD reserved;
  DWORD lun;  // kExecuteOnLun only
};
inline constexpr DWORD kRequestSize = offsetof(DriverRequest, lun);
inline constexpr DWORD kLunRequestSize = sizeof(DriverRequest);

// The block is the input and the output, of the operation's size at least.
// - kExecute (LUN 0) and kExecuteOnLun: cdbLength 1 to 16 with a block, a
//   data buffer for a non-zero dataLength (at most kMaxScsiTransfer), and a
//   status word are required (ERROR_INVALID_PARAMETER). The call succeeds
//   when the command completed, whatever its SCSI status, which goes to
//   *status; it fails as pass-through does when the command did not complete.
// - kReadiness (the other fields 0, dataLength 6 by custom): TEST UNIT READY
//   on LUN 0; the call succeeds only when the unit is ready (else
//   ERROR_NOT_READY).
// Other operations: ERROR_INVALID_FUNCTION.

}  // namespace platform::legacy
