/*
 * Builds the three leading sectors of a FAT32 volume in memory and writes them twice. A build
 * fills the fields shared with the other FAT kinds first, then the FAT32 ones, and makes the
 * second and third sectors from zeros. The layout is read back from the boot image, so it means
 * something only after a read or a build.
 */
#include "storage/Fat32BootPart.h"

#include <cstring>

#include "storage/BootTemplates.h"
#include "transport/ByteOrder.h"

namespace vorn {
namespace {

constexpr WORD FSINFO_AT = 1;
constexpr DWORD FSINFO_LEAD = 0x41615252;
constexpr DWORD FSINFO_STRUCTURE = 0x61417272;
// Stored little-endian at byte 508, this puts 0x55 and 0xAA at bytes 510 and 511.
constexpr DWORD FSINFO_TRAIL = 0xAA550000;
constexpr DWORD UNKNOWN_FREE_COUNT = 0xFFFFFFFF;

}  // namespace

CFat32BootPart::CFat32BootPart(CDiskInterface& disk) : CFatBootPart(disk, {3, 64, 90}) {}

STATUS CFat32BootPart::write(CDeviceHandle& handle, DWORD lba) {
  // The copy is written only after the first set succeeds. It takes sectors 6 to 8, inside the 32
  // reserved ones.
  const STATUS status = CFatBootPart::write(handle, lba);
  return status == STATUS_OK ? CFatBootPart::write(handle, lba + BACKUP_AT) : status;
}

const BYTE* CFat32BootPart::getTemplate() const { return Fat32BootTemplate(); }

FatLayout CFat32BootPart::getLayout() const {
  const BYTE* boot = sector(0);
  return {LoadLittleEndian32(boot + 28), LoadLittleEndian16(boot + 14), LoadLittleEndian32(boot + 36),
          LoadLittleEndian32(boot + 32)};
}

bool CFat32BootPart::isFatType() const { return typeTextNames("32"); }

void CFat32BootPart::build(const FatBootParams& params) {
  buildCommon(params, RESERVED_SECTORS, 0);
  BYTE* boot = sector(0);
  // Zeros in the 16-bit total and FAT size tell readers to use the 32-bit fields at 32 and 36.
  StoreLittleEndian16(boot + 19, 0);
  StoreLittleEndian16(boot + 22, 0);
  StoreLittleEndian32(boot + 32, params.totalSectors);
  StoreLittleEndian32(boot + 36, params.sectorsPerFat);
  StoreLittleEndian16(boot + 40, 0);
  StoreLittleEndian16(boot + 42, 0);
  StoreLittleEndian32(boot + 44, ROOT_CLUSTER);
  StoreLittleEndian16(boot + 48, FSINFO_AT);
  StoreLittleEndian16(boot + 50, BACKUP_AT);
  std::memset(boot + 52, 0, 12);

  BYTE* info = sector(1);
  std::memset(info, 0, SECTOR_SIZE);
  StoreLittleEndian32(info, FSINFO_LEAD);
  StoreLittleEndian32(info + 484, FSINFO_STRUCTURE);
  StoreLittleEndian32(info + 488, UNKNOWN_FREE_COUNT);
  StoreLittleEndian32(info + 492, ROOT_CLUSTER);
  StoreLittleEndian32(info + 508, FSINFO_TRAIL);

  BYTE* third = sector(2);
  std::memset(third, 0, SECTOR_SIZE);
  third[510] = 0x55;
  third[511] = 0xAA;
}

}  // namespace vorn
