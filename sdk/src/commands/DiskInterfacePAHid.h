// Sector access to platform-family drives in a process without pass-through
// rights to private commands: sector writes and capacity by private command.
#pragma once

#include "commands/DiskInterfaceSCSI.h"

namespace vorn {

// Works on the domain that the drive's record names for sector access.
// Reads stay READ(10) by pass-through.
class CDiskInterfacePAHid : public CDiskInterfaceSCSI {
 public:
  using CDiskInterface::readSectors;

  // One 0x6A command per sector; the first failure answers 200.
  STATUS writeSectors(CDeviceHandle& handle, const BYTE* data, DWORD firstSector, BYTE count) override;
  // 63 sectors per track, 0 cylinders, 6 heads, without asking the drive.
  STATUS getGeometry(CDeviceHandle& handle, BYTE& sectorsPerTrack, WORD& cylinders, BYTE& heads) override;
  // The open private area's size, else the rest of the domain, from the
  // private-area parameters (0xA0); 0 when they cannot be read or make no sense.
  ULONGLONG capacityKB(CDeviceHandle& handle) override;
  ULONGLONG sectorCount(CDeviceHandle& handle) override { return capacityKB(handle) * 2; }
};

}  // namespace vorn
