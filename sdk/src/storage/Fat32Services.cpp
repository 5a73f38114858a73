/*
 * Answers the shared formatter's questions for FAT32: which boot images to use, the type byte, the
 * leading FAT entries and the cluster size for a partition's size.
 */
#include "storage/Fat32Services.h"

#include <cstring>

#include "storage/Fat1216Services.h"
#include "storage/Fat32BootPart.h"

namespace vorn {

CFat32Services::CFat32Services(CDeviceHandle& handle, CDiskInterface& disk, bool automatic)
    : CFatServices(handle, disk, automatic) {}

std::unique_ptr<CFatBootPart> CFat32Services::createBootPart() { return std::make_unique<CFat32BootPart>(disk()); }

BYTE CFat32Services::getPartitionType(DWORD) const { return 0x0B; }

void CFat32Services::getFirstFatEntries(BYTE* sector, BYTE, bool noPartitionTable) const {
  // Entries 0 and 1, and the root's cluster 2 as the end of its chain.
  static constexpr BYTE ENTRIES[] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  // Copies three 4-byte entries, 12 bytes in all; the caller has already zeroed the rest of the
  // sector.
  std::memcpy(sector, ENTRIES, sizeof ENTRIES);
  if (noPartitionTable) sector[0] = 0xF0;
}

ClusterLayout CFat32Services::getClusterLayout(DWORD sectors) const {
  // The limits are exclusive. At 0x82000 sectors, 8 per cluster leave 66,426 clusters, still above
  // the 65,525 that FAT32 needs.
  if (sectors < 0x82000) return {32, 1};
  if (sectors < 0x1000000) return {32, 8};
  if (sectors < 0x2000000) return {32, 16};
  if (sectors < 0x4000000) return {32, 32};
  return {32, 64};
}

std::unique_ptr<CFatServices> CFat32Services::createOtherKind() const {
  return std::make_unique<CFat1216Services>(handle(), disk());
}

}  // namespace vorn
