/*
 * Supplies the choices by which the shared FAT formatter lays out smaller partitions: FAT width,
 * cluster size, type byte and the FAT's leading bytes. The base class asks for the layout first
 * and checks its cluster count, then asks for the type byte and the leading bytes. The methods
 * keep no state of their own.
 */
#include "storage/Fat1216Services.h"

#include <array>

#include "storage/Fat1216BootPart.h"
#include "storage/Fat32Services.h"

namespace vorn {
namespace {

struct ClusterRow {
  DWORD upTo;
  ClusterLayout layout;
};

// Rows must stay in ascending order, since the first one whose inclusive limit holds the size
// wins.
constexpr std::array<ClusterRow, 8> CLUSTER_ROWS{{{0x4000, {12, 4}},
                                                  {0x8000, {12, 8}},
                                                  {0x10000, {16, 1}},
                                                  {0x20000, {16, 2}},
                                                  {0x40000, {16, 4}},
                                                  {0x80000, {16, 8}},
                                                  {0x100000, {16, 16}},
                                                  {0x200000, {16, 32}}}};
constexpr ClusterLayout LARGEST{16, 64};
constexpr ClusterLayout FAT16_SMALLEST{16, 1};
constexpr DWORD FAT12_MAX_CLUSTERS = 4084;

}  // namespace

CFat1216Services::CFat1216Services(CDeviceHandle& handle, CDiskInterface& disk, bool automatic)
    : CFatServices(handle, disk, automatic) {}

std::unique_ptr<CFatBootPart> CFat1216Services::createBootPart() { return std::make_unique<CFat1216BootPart>(disk()); }

BYTE CFat1216Services::getPartitionType(DWORD sectors) const {
  if (sectors < 32680) return 0x01;
  if (sectors <= 65535) return 0x04;
  if (sectors <= 262140) return 0x06;
  return 0x0E;
}

void CFat1216Services::getFirstFatEntries(BYTE* sector, BYTE fatBits, bool noPartitionTable) const {
  sector[0] = noPartitionTable ? 0xF0 : 0xF8;
  sector[1] = 0xFF;
  sector[2] = 0xFF;
  // The two reserved entries fill three bytes in FAT12 and four in FAT16.
  if (fatBits == 16) sector[3] = 0xFF;
}

ClusterLayout CFat1216Services::getClusterLayout(DWORD sectors) const {
  for (const ClusterRow& row : CLUSTER_ROWS) {
    if (sectors > row.upTo) continue;
    // At 0x8000 sectors, 8 per cluster would leave 4,088 clusters, over the 4,084 limit, so the
    // partition becomes FAT16 with 1 sector per cluster.
    if (row.layout.fatBits == 12 && clusterCount(sectors, row.layout.sectorsPerCluster, 12) > FAT12_MAX_CLUSTERS)
      return FAT16_SMALLEST;
    return row.layout;
  }
  return LARGEST;
}

std::unique_ptr<CFatServices> CFat1216Services::createOtherKind() const {
  // The new services are not automatic, so a failed fit there ends in an error instead of
  // switching back.
  return std::make_unique<CFat32Services>(handle(), disk());
}

}  // namespace vorn
