// The disk interface of drives whose sectors the SDK does not reach.
#pragma once

#include "commands/DiskInterface.h"

namespace vorn {

// 501 or 0 from every call; nothing is sent.
class CDiskInterfaceNotSupported : public CDiskInterface {
 public:
  using CDiskInterface::readSectors;

  STATUS writeSectors(CDeviceHandle&, const BYTE*, DWORD, BYTE) override { return STATUS_NOT_SUPPORTED; }
  STATUS readSectors(HANDLE, BYTE*, DWORD, BYTE) override { return STATUS_NOT_SUPPORTED; }
  STATUS getGeometry(CDeviceHandle&, BYTE&, WORD&, BYTE&) override { return STATUS_NOT_SUPPORTED; }
  ULONGLONG capacityKB(CDeviceHandle&) override { return 0; }
  ULONGLONG sectorCount(CDeviceHandle&) override { return 0; }
};

}  // namespace vorn
