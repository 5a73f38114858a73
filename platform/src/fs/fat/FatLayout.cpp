/*
 * Finds a FAT volume on a device and works out where its parts lie. locate tries sector 0 as a
 * boot sector and then the first used entry of the partition table; parse checks a boot sector and
 * derives the layout from it. Any inconsistency yields no layout, so later arithmetic can rely on
 * the checked fields.
 */
#include "fs/fat/FatLayout.h"

#include <bit>
#include <vector>

#include "fs/DiskBytes.h"
#include "win/Errors.h"

namespace platform {
namespace {

using disk::le16;
using disk::le32;

constexpr std::uint32_t kMaxFat12Clusters = 4084;
constexpr std::uint32_t kMaxFat16Clusters = 65524;
// Clusters are numbered from 2, so the highest number is 0x0FFFFFF6, just below the values FAT32
// reserves for marks.
constexpr std::uint32_t kMaxFat32Clusters = 0x0FFFFFF5;
constexpr std::uint32_t kMaxClusterBytes = 256 * 1024;
constexpr std::uint8_t kExtendedBootSignature = 0x29;

// MBR partition table.
constexpr std::size_t kPartitionTable = 446;
// Four entries end at byte 510, where the boot signature begins.
constexpr std::size_t kPartitionEntry = 16;

// Reads bytes 510 and 511, so callers must first make sure the sector has at least 512 bytes.
bool hasBootSignature(std::span<const std::uint8_t> sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

bool isExtendedPartition(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

std::uint64_t fatBytesNeeded(FatType type, std::uint64_t entries) {
  switch (type) {
    // An entry takes a byte and a half, rounded up: 5 entries need 8 bytes.
    case FatType::Fat12: return (entries * 3 + 1) / 2;
    case FatType::Fat16: return entries * 2;
    case FatType::Fat32: return entries * 4;
  }
  return 0;
}

}  // namespace

std::optional<FatLayout> FatLayout::parse(std::span<const std::uint8_t> boot, std::uint32_t sectorSize,
                                          ULONGLONG start, ULONGLONG sectors) {
  if (boot.size() < 512 || !hasBootSignature(boot)) return std::nullopt;
  if (boot[0] != 0xEB && boot[0] != 0xE9) return std::nullopt;
  FatLayout l;
  l.start = start;
  l.bytesPerSector = le16(&boot[11]);
  l.sectorsPerCluster = boot[13];
  l.reservedSectors = le16(&boot[14]);
  l.fatCount = boot[16];
  l.rootEntries = le16(&boot[17]);
  const std::uint32_t total16 = le16(&boot[19]);
  const std::uint8_t media = boot[21];
  const std::uint32_t fat16Size = le16(&boot[22]);
  const std::uint32_t total32 = le32(&boot[32]);
  const std::uint32_t fat32Size = le32(&boot[36]);

  // A power of two is never zero, so this and the next test also protect the divisions below.
  if (l.bytesPerSector != sectorSize || !std::has_single_bit(l.bytesPerSector)) return std::nullopt;
  if (!std::has_single_bit(l.sectorsPerCluster) || l.clusterBytes() > kMaxClusterBytes) return std::nullopt;
  if (l.reservedSectors == 0 || l.fatCount == 0 || l.fatCount > 2) return std::nullopt;
  if (media != 0xF0 && media < 0xF8) return std::nullopt;
  l.totalSectors = total16 ? total16 : total32;
  if (l.totalSectors == 0 || l.totalSectors > sectors) return std::nullopt;
  l.fatSectors = fat16Size ? fat16Size : fat32Size;
  if (l.fatSectors == 0) return std::nullopt;

  l.rootSectors = (l.rootEntries * 32 + l.bytesPerSector - 1) / l.bytesPerSector;
  // Summed in 64 bits, as a large table size could wrap 32. Once the sum is known to be below
  // totalSectors, the 32-bit values that follow fit.
  const std::uint64_t metadata =
      std::uint64_t{l.reservedSectors} + std::uint64_t{l.fatCount} * l.fatSectors + l.rootSectors;
  if (metadata >= l.totalSectors) return std::nullopt;
  l.rootSector = l.reservedSectors + l.fatCount * l.fatSectors;
  l.dataSector = static_cast<std::uint32_t>(metadata);
  l.clusterCount = (l.totalSectors - l.dataSector) / l.sectorsPerCluster;
  if (l.clusterCount == 0) return std::nullopt;
  // The cluster count alone decides the type. A volume of 2880 sectors with 1 reserved, 2 tables
  // of 9 and 224 root entries (14 sectors) has 2880 - 33 = 2847 clusters: FAT12.
  l.type = l.clusterCount <= kMaxFat12Clusters   ? FatType::Fat12
           : l.clusterCount <= kMaxFat16Clusters ? FatType::Fat16
                                                 : FatType::Fat32;
  // The table has two entries more than there are clusters, as numbering starts at 2. The example
  // above needs 4274 bytes and has 4608.
  if (fatBytesNeeded(l.type, std::uint64_t{l.clusterCount} + 2) > std::uint64_t{l.fatSectors} * l.bytesPerSector)
    return std::nullopt;

  if (l.type == FatType::Fat32) {
    if (fat16Size != 0 || l.rootEntries != 0 || l.clusterCount > kMaxFat32Clusters) return std::nullopt;
    if (le16(&boot[42]) != 0) return std::nullopt;  // version
    const std::uint16_t flags = le16(&boot[40]);
    // With bit 7 set, the low four bits name the one table in use, which must exist.
    l.mirrored = !(flags & 0x80);
    l.activeFat = l.mirrored ? 0 : flags & 0x0F;
    if (l.activeFat >= l.fatCount) return std::nullopt;
    l.rootCluster = le32(&boot[44]);
    if (!l.isCluster(l.rootCluster)) return std::nullopt;
    const std::uint32_t fsInfo = le16(&boot[48]);
    // A sector number outside the reserved area does not refuse the volume; it is recorded as 0,
    // meaning none.
    l.fsInfoSector = (fsInfo != 0 && fsInfo != 0xFFFF && fsInfo < l.reservedSectors) ? fsInfo : 0;
    if (boot[66] == kExtendedBootSignature) l.serialNumber = le32(&boot[67]);
  } else {
    if (fat16Size == 0 || l.rootEntries == 0) return std::nullopt;
    if (boot[38] == kExtendedBootSignature) l.serialNumber = le32(&boot[39]);
  }
  return l;
}

// `layout` is set only on success, and read errors are returned as they are.
DWORD FatLayout::locate(BlockDevice& device, FatLayout& layout) {
  const std::uint32_t sectorSize = device.sectorSize();
  const ULONGLONG sectors = device.sectorCount();
  if (sectorSize < 512 || sectors == 0) return ERROR_UNRECOGNIZED_VOLUME;
  std::vector<std::uint8_t> sector(sectorSize);
  if (const DWORD error = device.readSectors(0, 1, sector.data())) return error;
  // Tried before the partition table, because both kinds of sector end in the same signature.
  if (auto found = parse(sector, sectorSize, 0, sectors)) {
    layout = *found;
    return ERROR_SUCCESS;
  }
  if (!hasBootSignature(sector)) return ERROR_UNRECOGNIZED_VOLUME;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint8_t* entry = &sector[kPartitionTable + i * kPartitionEntry];
    const std::uint8_t status = entry[0], type = entry[4];
    // Empty entries are passed over; the first used one settles the result, as every path below
    // leaves the loop.
    if (type == 0) continue;
    // The first partition is the volume; anything odd about it is not FAT.
    const ULONGLONG first = le32(entry + 8), count = le32(entry + 12);
    if ((status != 0x00 && status != 0x80) || isExtendedPartition(type) || type == 0xEE) break;
    if (first == 0 || count == 0 || first >= sectors || count > sectors - first) break;
    std::vector<std::uint8_t> boot(sectorSize);
    if (const DWORD error = device.readSectors(first, 1, boot.data())) return error;
    // Passing the partition's own count refuses a volume that claims more sectors than its
    // partition has.
    if (auto found = parse(boot, sectorSize, first, count)) {
      layout = *found;
      return ERROR_SUCCESS;
    }
    break;
  }
  return ERROR_UNRECOGNIZED_VOLUME;
}

}  // namespace platform
