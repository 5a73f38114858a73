/*
 * Forwards the CDeviceHandle overload to the virtual HANDLE one, which each implementation
 * supplies.
 */
#include "commands/DiskInterface.h"

#include "transport/DeviceHandle.h"

namespace vorn {

STATUS CDiskInterface::readSectors(CDeviceHandle& handle, BYTE* data, DWORD firstSector, BYTE count) {
  return readSectors(handle.handle(), data, firstSector, count);
}

}  // namespace vorn
