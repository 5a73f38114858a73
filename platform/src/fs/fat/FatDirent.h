// A FAT directory entry: the 32-byte short entry of a file or folder.
#pragma once

#include <chrono>
#include <cstdint>

#include "fs/fat/FatShortName.h"
#include "win/Types.h"

namespace platform {

struct FatDirent {
  static constexpr std::size_t kBytes = 32;
  // Attribute bits beyond the Win32 ones it shares.
  static constexpr std::uint8_t kVolumeLabel = 0x08;
  static constexpr std::uint8_t kDirectory = 0x10;
  static constexpr std::uint8_t kLongName = 0x0F;
  static constexpr std::uint8_t kStoredAttributes = 0x27;  // read-only, hidden, system, archive

  FatShortName name;
  std::uint8_t attributes = 0;
  std::uint8_t caseFlags = 0;
  std::uint8_t createTenths = 0;  // 10 ms units, 0 to 199
  std::uint16_t createTime = 0;
  std::uint16_t createDate = 0;
  std::uint16_t accessDate = 0;
  std::uint16_t writeTime = 0;
  std::uint16_t writeDate = 0;
  std::uint32_t firstCluster = 0;
  std::uint32_t size = 0;

  bool isDirectory() const { return attributes & kDirectory; }

  // `fat32`: the cluster's high half is kept (it is an access right on FAT12 and FAT16).
  static FatDirent decode(const std::uint8_t* slot, bool fat32);
  void encode(std::uint8_t* slot, bool fat32) const;

  // Times are kept in local time, which is UTC on this machine.
  void stampCreation(std::chrono::system_clock::time_point now);
  void stampWrite(std::chrono::system_clock::time_point now);
  FILETIME creation() const;
  FILETIME lastAccess() const;
  FILETIME lastWrite() const;
};

}  // namespace platform
