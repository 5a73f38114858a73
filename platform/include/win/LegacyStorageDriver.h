// The older drive family's USB storage driver on Windows 98: one control code
// with a request block of the driver's own. The block's pointer fields make
// its x86_64 form longer than the 32-bit one (LEGACY_STORAGE_REQUEST_SIZE
// replaces 32 bytes, LEGACY_STORAGE_LUN_REQUEST_SIZE 36).
#pragma once

#include <cstddef>

#include "win/IoControl.h"
#include "win/Types.h"

inline constexpr DWORD IOCTL_LEGACY_STORAGE_REQUEST = CTL_CODE(FILE_DEVICE_UNKNOWN, 0, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(IOCTL_LEGACY_STORAGE_REQUEST == 0x220000);

// LEGACY_STORAGE_REQUEST::operation
inline constexpr DWORD LEGACY_STORAGE_EXECUTE = 0;
inline constexpr DWORD LEGACY_STORAGE_READINESS = 1;
inline constexpr DWORD LEGACY_STORAGE_EXECUTE_ON_LUN = 2;

struct LEGACY_STORAGE_REQUEST {
  DWORD operation;
  const BYTE* cdb;
  DWORD cdbLength;
  BYTE* data;
  DWORD dataLength;
  DWORD readFlag;  // 1: device to host
  DWORD* status;   // set by the driver: the SCSI status, 0 = success
  DWORD reserved;
  DWORD lun;  // LEGACY_STORAGE_EXECUTE_ON_LUN only
};
inline constexpr DWORD LEGACY_STORAGE_REQUEST_SIZE = offsetof(LEGACY_STORAGE_REQUEST, lun);
inline constexpr DWORD LEGACY_STORAGE_LUN_REQUEST_SIZE = sizeof(LEGACY_STORAGE_REQUEST);
