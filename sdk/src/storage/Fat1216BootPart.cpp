/*
 * Reads and fills the boot sector fields that FAT12 and FAT16 place differently from FAT32,
 * leaving the shared ones to the base class.
 */
#include "storage/Fat1216BootPart.h"

#include "storage/BootTemplates.h"
#include "transport/ByteOrder.h"

namespace vorn {

CFat1216BootPart::CFat1216BootPart(CDiskInterface& disk) : CFatBootPart(disk, {1, 36, 62}) {}

const BYTE* CFat1216BootPart::getTemplate() const { return Fat1216BootTemplate(); }

FatLayout CFat1216BootPart::getLayout() const {
  const BYTE* boot = sector(0);
  const WORD total16 = LoadLittleEndian16(boot + 19);
  return {LoadLittleEndian32(boot + 28), LoadLittleEndian16(boot + 14), LoadLittleEndian16(boot + 22),
          total16 ? total16 : LoadLittleEndian32(boot + 32)};
}

bool CFat1216BootPart::isFatType() const { return typeTextNames("12") || typeTextNames("16"); }

void CFat1216BootPart::build(const FatBootParams& params) {
  buildCommon(params, RESERVED_SECTORS, ROOT_ENTRIES);
  BYTE* boot = sector(0);
  // Exactly one total is nonzero: 65535 sectors go to offset 19, while 65536 put 0 there and the
  // count at 32.
  const bool small = params.totalSectors <= 0xFFFF;
  StoreLittleEndian16(boot + 19, small ? static_cast<WORD>(params.totalSectors) : 0);
  StoreLittleEndian32(boot + 32, small ? 0 : params.totalSectors);
  StoreLittleEndian16(boot + 22, static_cast<WORD>(params.sectorsPerFat));
}

}  // namespace vorn
