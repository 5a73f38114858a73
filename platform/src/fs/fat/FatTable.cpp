/*
 * Answers chain questions from one copy of the table held in memory and defers disk writes to
 * flush. load must run first: it sets the type, the last cluster and the sector size that get and
 * set use to find an entry in m_bytes. Allocation, termination and release change entries through
 * set, which notes the touched sectors in m_dirty. flush then writes those sectors to the copies
 * in use, followed by the free count and search hint in FSInfo. Until flush succeeds, the disk
 * still lacks some of the changes.
 */
#include "fs/fat/FatTable.h"

#include <algorithm>

#include "fs/DiskBytes.h"
#include "win/Errors.h"

namespace platform {
namespace {

using disk::le16;
using disk::le32;
using disk::put16;
using disk::put32;

constexpr std::uint32_t kFsInfoLead = 0x41615252;
constexpr std::uint32_t kFsInfoStruct = 0x61417272;
constexpr std::uint32_t kFsInfoTrail = 0xAA550000;
constexpr std::size_t kFsInfoFree = 488;
constexpr std::size_t kFsInfoNext = 492;

// Values from this mark up end a chain; for FAT16 that is 0xFFF8 to 0xFFFF. New ends are written
// as endMark, the highest of them.
std::uint32_t firstEndMark(FatType type) {
  switch (type) {
    case FatType::Fat12: return 0xFF8;
    case FatType::Fat16: return 0xFFF8;
    case FatType::Fat32: return 0x0FFFFFF8;
  }
  return 0;
}

// Byte offset of an entry in the table.
std::size_t offsetOf(FatType type, std::uint32_t cluster) {
  // Two FAT12 entries share three bytes: cluster 4 starts at byte 6 and cluster 5 at byte 7, so
  // both use byte 7.
  switch (type) {
    case FatType::Fat12: return cluster + cluster / 2;
    case FatType::Fat16: return std::size_t{cluster} * 2;
    case FatType::Fat32: return std::size_t{cluster} * 4;
  }
  return 0;
}

// The size test comes first because the signatures and the two counters lie at fixed offsets
// within the first 512 bytes, whatever the sector size.
bool fsInfoIsSound(const std::vector<std::uint8_t>& sector) {
  return sector.size() >= 512 && le32(&sector[0]) == kFsInfoLead && le32(&sector[484]) == kFsInfoStruct &&
         le32(&sector[508]) == kFsInfoTrail;
}

}  // namespace

DWORD FatTable::load(FatDisk& disk) {
  const FatLayout& layout = disk.layout();
  m_type = layout.type;
  m_lastCluster = layout.lastCluster();
  m_sectorBytes = layout.bytesPerSector;
  // The part that holds entries 0 to the last cluster, in whole sectors
  // (FAT12's last entry may end one byte into the next).
  const std::size_t used = offsetOf(m_type, m_lastCluster) + (m_type == FatType::Fat32 ? 4 : 2);
  // Rounded up to whole sectors: on FAT16 with last cluster 5000, 10002 bytes need 20 sectors of
  // 512.
  const std::uint32_t sectors = static_cast<std::uint32_t>((used + m_sectorBytes - 1) / m_sectorBytes);
  m_bytes.assign(std::size_t{sectors} * m_sectorBytes, 0);
  const std::uint32_t first = layout.reservedSectors + layout.activeFat * layout.fatSectors;
  if (const DWORD error = disk.read(first, sectors, m_bytes.data())) return error;

  m_free = 0;
  // The free count comes from the table itself, so a stale count in FSInfo has no effect.
  for (std::uint32_t c = 2; c <= m_lastCluster; ++c)
    if (get(c) == 0) ++m_free;
  m_hint = 2;
  m_hasFsInfo = false;
  if (layout.fsInfoSector) {
    std::vector<std::uint8_t> info(m_sectorBytes);
    if (const DWORD error = disk.read(layout.fsInfoSector, 1, info.data())) return error;
    m_hasFsInfo = fsInfoIsSound(info);
    // FSInfo's next-free field is only a hint: a value that is no cluster number leaves the search
    // starting at 2.
    const std::uint32_t next = m_hasFsInfo ? le32(&info[kFsInfoNext]) : 0;
    if (layout.isCluster(next)) m_hint = next;
  }
  m_dirty.clear();
  m_fsInfoDirty = false;
  return ERROR_SUCCESS;
}

// No range check here: callers keep the cluster at or below m_lastCluster, or the read leaves
// m_bytes.
std::uint32_t FatTable::get(std::uint32_t cluster) const {
  const std::size_t at = offsetOf(m_type, cluster);
  switch (m_type) {
    case FatType::Fat12: {
      const std::uint32_t pair = le16(&m_bytes[at]);
      return (cluster & 1) ? pair >> 4 : pair & 0xFFF;
    }
    case FatType::Fat16: return le16(&m_bytes[at]);
    case FatType::Fat32: return le32(&m_bytes[at]) & 0x0FFFFFFF;
  }
  return 0;
}

void FatTable::set(std::uint32_t cluster, std::uint32_t value) {
  const std::size_t at = offsetOf(m_type, cluster);
  std::size_t last = at + 1;
  switch (m_type) {
    case FatType::Fat12: {
      std::uint32_t pair = le16(&m_bytes[at]);
      // The 16 bits read also hold four bits of the neighbouring entry, which must survive: an odd
      // cluster keeps the low four, an even one the high four.
      pair = (cluster & 1) ? (pair & 0x000F) | (value << 4) : (pair & 0xF000) | (value & 0xFFF);
      put16(&m_bytes[at], pair);
      break;
    }
    case FatType::Fat16:
      put16(&m_bytes[at], value);
      break;
    case FatType::Fat32:
      // Only 28 bits belong to a FAT32 entry; the top four are kept as they were.
      put32(&m_bytes[at], (le32(&m_bytes[at]) & 0xF0000000) | (value & 0x0FFFFFFF));
      last = at + 3;
      break;
  }
  // A FAT12 entry can straddle two sectors: with 512-byte sectors, cluster 341 has its bytes at
  // 511 and 512, so sectors 0 and 1 both become dirty.
  m_dirty.insert(static_cast<std::uint32_t>(at / m_sectorBytes));
  m_dirty.insert(static_cast<std::uint32_t>(last / m_sectorBytes));
}

std::uint32_t FatTable::endMark() const {
  return m_type == FatType::Fat12 ? 0xFFF : m_type == FatType::Fat16 ? 0xFFFF : 0x0FFFFFFF;
}

DWORD FatTable::next(std::uint32_t cluster, std::uint32_t& following) const {
  if (cluster < 2 || cluster > m_lastCluster) return ERROR_FILE_CORRUPT;
  const std::uint32_t value = get(cluster);
  if (value >= firstEndMark(m_type)) {
    following = 0;
    return ERROR_SUCCESS;
  }
  if (value < 2 || value > m_lastCluster) return ERROR_FILE_CORRUPT;
  following = value;
  return ERROR_SUCCESS;
}

DWORD FatTable::chain(std::uint32_t first, std::uint32_t limit, std::vector<std::uint32_t>& clusters) const {
  clusters.clear();
  std::uint32_t cluster = first;
  while (cluster != 0 && clusters.size() < limit) {
    if (clusters.size() >= m_lastCluster - 1) return ERROR_FILE_CORRUPT;  // longer than the volume: a loop
    clusters.push_back(cluster);
    // The link is read even after the last cluster wanted, so a bad link just behind it fails the
    // call too.
    if (const DWORD error = next(cluster, cluster)) return error;
  }
  // A cluster met twice: the chain runs in a loop.
  std::vector<std::uint32_t> sorted = clusters;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return ERROR_FILE_CORRUPT;
  return ERROR_SUCCESS;
}

DWORD FatTable::allocate(std::uint32_t count, std::uint32_t last, std::vector<std::uint32_t>& taken) {
  if (count == 0) return ERROR_SUCCESS;
  if (count > m_free) return ERROR_DISK_FULL;
  // Search on from the end of the chain, so a growing file stays in one piece.
  std::uint32_t at = (last >= 2 && last < m_lastCluster) ? last + 1 : m_hint;
  std::vector<std::uint32_t> found;
  found.reserve(count);
  // Visits each cluster at most once, wrapping from the last to 2: with last cluster 10, seen runs
  // from 0 to 8 for the nine clusters. Nothing is changed until enough are found.
  for (std::uint32_t seen = 0; found.size() < count && seen <= m_lastCluster - 2; ++seen) {
    if (at < 2 || at > m_lastCluster) at = 2;
    if (get(at) == 0) found.push_back(at);
    ++at;
  }
  if (found.size() < count) return ERROR_DISK_FULL;
  std::uint32_t previous = last;
  // Continuing 5 with 6 and 9 sets 5 to 6 and 6 to 9; the end mark then goes into 9. With last 0
  // no earlier entry is linked.
  for (std::uint32_t cluster : found) {
    if (previous) set(previous, cluster);
    previous = cluster;
  }
  set(previous, endMark());
  m_free -= count;
  m_hint = previous < m_lastCluster ? previous + 1 : 2;
  m_fsInfoDirty = true;
  taken.insert(taken.end(), found.begin(), found.end());
  return ERROR_SUCCESS;
}

void FatTable::terminate(std::uint32_t cluster) { set(cluster, endMark()); }

void FatTable::release(std::uint32_t first) {
  std::uint32_t cluster = first;
  // Freed entries read 0, so a loop ends where it comes back.
  while (cluster >= 2 && cluster <= m_lastCluster) {
    const std::uint32_t value = get(cluster);
    if (value == 0) break;
    set(cluster, 0);
    ++m_free;
    m_fsInfoDirty = true;
    // A link that is neither an end mark nor a cluster number ends the loop at its condition; the
    // clusters before it stay freed.
    if (value >= firstEndMark(m_type)) break;
    cluster = value;
  }
}

DWORD FatTable::flush(FatDisk& disk) {
  const FatLayout& layout = disk.layout();
  // A sector leaves the set only after its copies are written, so after an error it and those
  // behind it are tried again by the next flush.
  for (auto it = m_dirty.begin(); it != m_dirty.end(); it = m_dirty.erase(it)) {
    const std::uint8_t* data = &m_bytes[std::size_t{*it} * m_sectorBytes];
    for (std::uint32_t copy = 0; copy < layout.fatCount; ++copy) {
      if (!layout.mirrored && copy != layout.activeFat) continue;
      if (const DWORD error = disk.write(layout.reservedSectors + copy * layout.fatSectors + *it, 1, data))
        return error;
    }
  }
  if (m_hasFsInfo && m_fsInfoDirty) {
    std::vector<std::uint8_t> info(m_sectorBytes);
    // Read again before writing, so the sector's other fields keep what the disk holds.
    if (const DWORD error = disk.read(layout.fsInfoSector, 1, info.data())) return error;
    put32(&info[kFsInfoFree], m_free);
    put32(&info[kFsInfoNext], m_hint);
    if (const DWORD error = disk.write(layout.fsInfoSector, 1, info.data())) return error;
    m_fsInfoDirty = false;
  }
  return ERROR_SUCCESS;
}

}  // namespace platform
