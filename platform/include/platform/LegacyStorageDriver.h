// The machine side of the older drive family's Windows 98 driver: on a 9x
// profile every plugged drive is offered as the device "\\.\<StorageNames::
// legacyDriverName>", which takes win/LegacyStorageDriver.h's request.
#pragma once

#include "win/LegacyStorageDriver.h"

namespace platform::legacy {

inline constexpr DWORD kDriverControl = IOCTL_LEGACY_STORAGE_REQUEST;
inline constexpr DWORD kExecute = LEGACY_STORAGE_EXECUTE;
inline constexpr DWORD kReadiness = LEGACY_STORAGE_READINESS;
inline constexpr DWORD kExecuteOnLun = LEGACY_STORAGE_EXECUTE_ON_LUN;
using DriverRequest = LEGACY_STORAGE_REQUEST;
inline constexpr DWORD kRequestSize = LEGACY_STORAGE_REQUEST_SIZE;
inline constexpr DWORD kLunRequestSize = LEGACY_STORAGE_LUN_REQUEST_SIZE;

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
