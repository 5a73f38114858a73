// The boot sector of a FAT12 or FAT16 partition.
#pragma once

#include "storage/FatBootPart.h"

namespace vorn {

// One sector: 1 reserved sector, 512 root entries, sectors per FAT in 16 bits.
class CFat1216BootPart : public CFatBootPart {
 public:
  static constexpr WORD RESERVED_SECTORS = 1;
  static constexpr WORD ROOT_ENTRIES = 512;

  explicit CFat1216BootPart(CDiskInterface& disk);

  const BYTE* getTemplate() const override;
  FatLayout getLayout() const override;
  bool isFatType() const override;
  void build(const FatBootParams& params) override;
};

}  // namespace vorn
