// The first sectors of a FAT32 partition: boot sector, FSInfo and a third
// sector, with their copies six sectors on.
#pragma once

#include "storage/FatBootPart.h"

namespace vorn {

// 32 reserved sectors; the root directory is cluster 2.
class CFat32BootPart : public CFatBootPart {
 public:
  static constexpr WORD RESERVED_SECTORS = 32;
  static constexpr DWORD ROOT_CLUSTER = 2;
  static constexpr WORD BACKUP_AT = 6;

  explicit CFat32BootPart(CDiskInterface& disk);

  // The three sectors at `lba`, then again at `lba` + 6.
  STATUS write(CDeviceHandle& handle, DWORD lba) override;
  const BYTE* getTemplate() const override;
  FatLayout getLayout() const override;
  bool isFatType() const override;
  // Also makes the FSInfo sector (free count unknown, next free cluster 2)
  // and the third sector afresh.
  void build(const FatBootParams& params) override;
};

}  // namespace vorn
