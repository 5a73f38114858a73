// Sector access with standard SCSI commands by the process's SCSI executor.
#pragma once

#include "commands/DiskInterface.h"

namespace vorn {

// WRITE(10), READ(10), MODE SENSE(10) and READ CAPACITY(10), one command per
// call. Capacity follows the block length the drive reports.
class CDiskInterfaceSCSI : public CDiskInterface {
 public:
  using CDiskInterface::readSectors;

  STATUS writeSectors(CDeviceHandle& handle, const BYTE* data, DWORD firstSector, BYTE count) override;
  STATUS readSectors(HANDLE handle, BYTE* data, DWORD firstSector, BYTE count) override;
  STATUS getGeometry(CDeviceHandle& handle, BYTE& sectorsPerTrack, WORD& cylinders, BYTE& heads) override;
  ULONGLONG capacityKB(CDeviceHandle& handle) override;
  ULONGLONG sectorCount(CDeviceHandle& handle) override;
};

}  // namespace vorn
