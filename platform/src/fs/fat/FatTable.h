// The file allocation table of a mounted FAT volume, kept in memory and
// written through to every copy on disk, with FAT32's FSInfo.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "fs/fat/FatDisk.h"

namespace platform {

// Not thread-safe: the volume serialises its calls. Links that lead outside
// the volume, to a free or bad cluster, or round in a loop are
// ERROR_FILE_CORRUPT.
class FatTable {
 public:
  // Reads the table (the active copy) and the FSInfo sector.
  DWORD load(FatDisk& disk);

  // The cluster after `cluster`, or 0 when it ends the chain.
  DWORD next(std::uint32_t cluster, std::uint32_t& following) const;
  // The first `limit` clusters of the chain from `first` (all of it when
  // shorter), each once: a cluster met again is a loop.
  DWORD chain(std::uint32_t first, std::uint32_t limit, std::vector<std::uint32_t>& clusters) const;

  std::uint32_t freeClusters() const { return m_free; }
  // Takes `count` free clusters, linked in a chain that continues `last` (0:
  // a new chain), and appends them to `taken`. ERROR_DISK_FULL, changing
  // nothing, when there are not that many.
  DWORD allocate(std::uint32_t count, std::uint32_t last, std::vector<std::uint32_t>& taken);
  // Ends the chain at `cluster`.
  void terminate(std::uint32_t cluster);
  // Frees the chain from `first`, as far as its links are sound.
  void release(std::uint32_t first);

  // Writes what changed since the last flush.
  DWORD flush(FatDisk& disk);

 private:
  std::uint32_t get(std::uint32_t cluster) const;
  void set(std::uint32_t cluster, std::uint32_t value);
  std::uint32_t endMark() const;

  FatType m_type = FatType::Fat12;
  std::uint32_t m_lastCluster = 0;
  std::uint32_t m_sectorBytes = 0;
  std::vector<std::uint8_t> m_bytes;       // the used part of one copy, whole sectors
  std::set<std::uint32_t> m_dirty;         // sectors of a copy changed since the last flush
  std::uint32_t m_free = 0;
  std::uint32_t m_hint = 2;                // where the search for free clusters starts
  bool m_hasFsInfo = false;
  bool m_fsInfoDirty = false;
};

}  // namespace platform
