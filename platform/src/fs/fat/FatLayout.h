// Where a FAT volume's parts lie, from its boot sector.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/BlockDevice.h"

namespace platform {

enum class FatType : std::uint8_t { Fat12, Fat16, Fat32 };

// Sectors are relative to the volume's first sector unless named otherwise;
// clusters are numbered from 2 to clusterCount + 1.
struct FatLayout {
  FatType type = FatType::Fat12;
  ULONGLONG start = 0;  // the volume's first sector on the device
  std::uint32_t totalSectors = 0;
  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t reservedSectors = 0;
  std::uint32_t fatCount = 0;
  std::uint32_t fatSectors = 0;  // of one copy
  std::uint32_t rootEntries = 0;  // the fixed root of FAT12 and FAT16
  std::uint32_t rootSector = 0;
  std::uint32_t rootSectors = 0;
  std::uint32_t dataSector = 0;
  std::uint32_t clusterCount = 0;
  std::uint32_t rootCluster = 0;   // FAT32
  std::uint32_t fsInfoSector = 0;  // FAT32; 0 when there is none
  bool mirrored = true;            // every copy kept; else only activeFat
  std::uint32_t activeFat = 0;
  std::uint32_t serialNumber = 0;

  std::uint32_t clusterBytes() const { return bytesPerSector * sectorsPerCluster; }
  std::uint32_t lastCluster() const { return clusterCount + 1; }
  bool isCluster(std::uint32_t cluster) const { return cluster >= 2 && cluster <= lastCluster(); }
  std::uint32_t clusterSector(std::uint32_t cluster) const {
    return dataSector + (cluster - 2) * sectorsPerCluster;
  }

  // The layout a boot sector describes for a volume of `sectors` sectors of
  // `sectorSize` bytes at `start`, when it is a sound FAT boot sector.
  static std::optional<FatLayout> parse(std::span<const std::uint8_t> boot, std::uint32_t sectorSize,
                                        ULONGLONG start, ULONGLONG sectors);
  // The FAT volume on the device: a superfloppy's boot sector at sector 0, or
  // the first partition of an MBR. ERROR_UNRECOGNIZED_VOLUME when there is
  // none, or the device's error.
  static DWORD locate(BlockDevice& device, FatLayout& layout);
};

}  // namespace platform
