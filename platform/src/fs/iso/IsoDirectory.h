// The records of an ISO 9660 directory, with Joliet or primary names.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "win/Types.h"

namespace platform {

// One file or folder: a file larger than an extent holds several.
struct IsoRecord {
  struct Extent {
    std::uint32_t block = 0;  // its first 2048-byte block
    std::uint32_t bytes = 0;
  };
  std::wstring name;
  bool directory = false;
  bool hidden = false;
  ULONGLONG size = 0;
  FILETIME recorded{};
  std::vector<Extent> extents;
};

class IsoDirectory {
 public:
  // A file may have at most this many extents.
  static constexpr std::size_t kMaxExtents = 4096;

  // The records of one directory's bytes (whole 2048-byte blocks), without "."
  // and "..", associated files and names Windows could not show. A record
  // that does not fit its block, or names longer than the record, are
  // ERROR_FILE_CORRUPT.
  static DWORD parse(std::span<const std::uint8_t> bytes, bool joliet, std::vector<IsoRecord>& records);
  // The record of a volume descriptor's root directory.
  static DWORD parseRoot(std::span<const std::uint8_t> record, IsoRecord& root);
};

}  // namespace platform
