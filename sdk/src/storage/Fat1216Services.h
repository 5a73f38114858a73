// FAT12 and FAT16 formatting.
#pragma once

#include "storage/FatServices.h"

namespace vorn {

// FAT12 up to 0x8000 sectors (4 or 8 sectors per cluster; FAT16 with 1
// where FAT12 would pass 4,084 clusters), FAT16 above (1 to 64 sectors per
// cluster). Partition types 0x01, 0x04, 0x06 or 0x0E by size.
class CFat1216Services : public CFatServices {
 public:
  CFat1216Services(CDeviceHandle& handle, CDiskInterface& disk, bool automatic = false);

 protected:
  std::unique_ptr<CFatBootPart> createBootPart() override;
  BYTE getPartitionType(DWORD sectors) const override;
  void getFirstFatEntries(BYTE* sector, BYTE fatBits, bool noPartitionTable) const override;
  ClusterLayout getClusterLayout(DWORD sectors) const override;
  std::unique_ptr<CFatServices> createOtherKind() const override;
};

}  // namespace vorn
