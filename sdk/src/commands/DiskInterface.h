// Sector-level access to a drive: 512-byte sectors, geometry, capacity.
#pragma once

#include <windows.h>

#include "vorn/Status.h"

namespace vorn {

class CDeviceHandle;

// The formatter's and the disk utilities' view of a drive. Every call sends
// its commands and blocks for them; implementations hold no state. STATUS
// results: 0, 200 when the drive fails a command, 501 where the drive's
// sectors are not reached.
class CDiskInterface {
 public:
  CDiskInterface() = default;
  virtual ~CDiskInterface() = default;
  CDiskInterface(const CDiskInterface&) = delete;
  CDiskInterface& operator=(const CDiskInterface&) = delete;

  // `count` (1 to 255) sectors from `firstSector`.
  virtual STATUS writeSectors(CDeviceHandle& handle, const BYTE* data, DWORD firstSector, BYTE count) = 0;
  virtual STATUS readSectors(HANDLE handle, BYTE* data, DWORD firstSector, BYTE count) = 0;
  // readSectors on the handle's operating-system handle.
  STATUS readSectors(CDeviceHandle& handle, BYTE* data, DWORD firstSector, BYTE count);
  virtual STATUS getGeometry(CDeviceHandle& handle, BYTE& sectorsPerTrack, WORD& cylinders, BYTE& heads) = 0;
  // 0 on failure.
  virtual ULONGLONG capacityKB(CDeviceHandle& handle) = 0;
  // The number of 512-byte sectors; 0 on failure.
  virtual ULONGLONG sectorCount(CDeviceHandle& handle) = 0;
};

}  // namespace vorn
