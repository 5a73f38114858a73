// FAT32 formatting.
#pragma once

#include "storage/FatServices.h"

namespace vorn {

// 1 to 64 sectors per cluster by size; partition type 0x0B.
class CFat32Services : public CFatServices {
 public:
  CFat32Services(CDeviceHandle& handle, CDiskInterface& disk, bool automatic = false);

 protected:
  std::unique_ptr<CFatBootPart> createBootPart() override;
  BYTE getPartitionType(DWORD sectors) const override;
  void getFirstFatEntries(BYTE* sector, BYTE fatBits, bool noPartitionTable) const override;
  ClusterLayout getClusterLayout(DWORD sectors) const override;
  std::unique_ptr<CFatServices> createOtherKind() const override;
};

}  // namespace vorn
