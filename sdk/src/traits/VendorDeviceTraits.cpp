/*
 * Supplies the fallbacks for families without sector access or private commands, and counts LUNs
 * from drive letters.
 */
#include "traits/VendorDeviceTraits.h"

#include <bit>

#include "commands/DiskInterfaceNotSupported.h"
#include "commands/SCSICommand.h"
#include "core/DeviceParams.h"

namespace vorn {

CDiskInterface* CVendorDeviceTraits::createDiskInterface() const { return new CDiskInterfaceNotSupported; }

std::unique_ptr<CSCSICommand> CVendorDeviceTraits::createOwnBufferCommand(DWORD, WORD, BYTE, BYTE, DWORD) const {
  return nullptr;
}

STATUS CVendorDeviceTraits::countDriveLetters(const CDeviceParams& record, DWORD& luns) {
  const DWORD letters = record.getDriveLetters();
  if (letters == 0) return STATUS_ERROR;
  // Each set bit of the mask is one letter: 0x18 has two bits set, so it gives two LUNs.
  luns = static_cast<DWORD>(std::popcount(letters));
  return STATUS_OK;
}

}  // namespace vorn
