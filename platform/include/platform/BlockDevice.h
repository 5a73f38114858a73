// The sectors of a disk or of one volume, as a file system reads and writes
// them. The volume layer wraps a LUN as one; tests use image files.
#pragma once

#include "win/Types.h"

namespace platform {

// Thread-safe; calls may block on the device. Transfers are whole sectors.
// Errors are Win32 codes: ERROR_SECTOR_NOT_FOUND for sectors beyond the end,
// ERROR_WRITE_PROTECT for writes to protected media, ERROR_NOT_READY without
// media, or what the device reports.
class BlockDevice {
 public:
  virtual ~BlockDevice() = default;

  // A power of two from 512 to 4096.
  virtual DWORD sectorSize() const = 0;
  virtual ULONGLONG sectorCount() const = 0;
  virtual bool isWriteProtected() const = 0;

  virtual DWORD readSectors(ULONGLONG first, DWORD count, void* buffer) = 0;
  virtual DWORD writeSectors(ULONGLONG first, DWORD count, const void* buffer) = 0;
};

}  // namespace platform
