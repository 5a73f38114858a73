/*
 * Reads a FAT folder whole into memory, turns its 32-byte slots into named items, and edits those
 * slots in place. Loading fetches the bytes and parses them once; after that, lookups use only the
 * maps, which refer to entries by slot number. A change alters the bytes in memory first and then
 * writes back the whole sectors around the touched slots, so neighbouring entries survive only
 * while the copy matches the disk. m_end divides the slots that were parsed from a tail that
 * counts as free whatever its bytes hold.
 */
#include "fs/fat/FatDirectory.h"

#include <algorithm>
#include <cstring>

#include "fs/DiskBytes.h"
#include "platform/CaseFold.h"
#include "platform/FileSystem.h"
#include "win/Errors.h"

namespace platform {
namespace {

constexpr std::uint8_t kEndMark = 0x00;
constexpr std::uint8_t kFreeMark = 0xE5;
constexpr std::uint8_t kLastLongSlot = 0x40;
constexpr std::size_t kLongSlotUnits = 13;
constexpr std::size_t kMaxLongSlots = 20;  // 255 units
// Where a long-name slot keeps its 13 UTF-16 units.
constexpr std::size_t kUnitOffsets[kLongSlotUnits] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

bool isFree(const std::uint8_t* slot) { return slot[0] == kEndMark || slot[0] == kFreeMark; }
// Must be tested before the volume label bit: 0x0F contains 0x08, so a long-name slot would
// otherwise pass for a label. The top two attribute bits are ignored.
bool isLongSlot(const std::uint8_t* slot) { return (slot[11] & 0x3F) == FatDirent::kLongName; }

const FatShortName kDot(FatShortName::Bytes{'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '});
const FatShortName kDotDot(FatShortName::Bytes{'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '});

// Sector and byte offset of a slot in a folder of the given clusters (none:
// the fixed root).
std::pair<std::uint32_t, std::size_t> placeOf(const FatLayout& layout, const std::vector<std::uint32_t>& clusters,
                                              std::size_t slot) {
  // With 512-byte sectors, slot 100 starts at byte 3200: sector 6 of the fixed root, offset 128.
  // In a clustered folder the same byte first selects the cluster, since neighbours in the chain
  // need not be neighbours on the disk.
  const std::size_t byte = slot * FatDirent::kBytes;
  if (clusters.empty())
    return {layout.rootSector + static_cast<std::uint32_t>(byte / layout.bytesPerSector), byte % layout.bytesPerSector};
  const std::size_t inCluster = byte % layout.clusterBytes();
  return {layout.clusterSector(clusters[byte / layout.clusterBytes()]) +
              static_cast<std::uint32_t>(inCluster / layout.bytesPerSector),
          inCluster % layout.bytesPerSector};
}

// Clusters needed for kMaxSlots entries, rounded up: 65536 * 32 bytes is 2 MiB, so 512 clusters of
// 4096 bytes.
std::size_t clusterLimit(const FatLayout& layout) {
  return (FatDirectory::kMaxSlots * FatDirent::kBytes + layout.clusterBytes() - 1) / layout.clusterBytes();
}

}  // namespace

DWORD FatDirectory::load(FatDisk& disk, const FatTable& table, std::uint32_t cluster, FatDirectory& directory) {
  const FatLayout& layout = disk.layout();
  directory = FatDirectory();
  directory.m_cluster = cluster;
  if (cluster == 0 && layout.type != FatType::Fat32) {
    directory.m_bytes.resize(std::size_t{layout.rootSectors} * layout.bytesPerSector);
    if (const DWORD error = disk.read(layout.rootSector, layout.rootSectors, directory.m_bytes.data())) return error;
    // The root's sectors are rounded up, so the last one may have room for more slots than the
    // root has; the entry count is the bound, not the byte count.
    directory.m_slots = layout.rootEntries;
  } else {
    if (!layout.isCluster(cluster)) return ERROR_FILE_CORRUPT;
    const std::size_t limit = clusterLimit(layout);
    // Asks for one cluster more than a folder may have, so that a chain that is too long shows up
    // as a size above the limit.
    if (const DWORD error = table.chain(cluster, static_cast<std::uint32_t>(limit + 1), directory.m_clusters))
      return error;
    if (directory.m_clusters.size() > limit) return ERROR_FILE_CORRUPT;
    const std::size_t bytes = layout.clusterBytes();
    directory.m_bytes.resize(directory.m_clusters.size() * bytes);
    for (std::size_t i = 0; i < directory.m_clusters.size(); ++i) {
      if (const DWORD error = disk.readRun(directory.m_clusters[i], 0, bytes, &directory.m_bytes[i * bytes]))
        return error;
    }
    directory.m_slots = std::min(directory.m_bytes.size() / FatDirent::kBytes, kMaxSlots);
  }
  directory.parse(layout.type == FatType::Fat32);
  return ERROR_SUCCESS;
}

// Walks the slots once, up to the end mark, and fills the items, the name maps, the label and the
// ".." slot. Long-name slots are gathered in `pending` until the short entry they precede arrives;
// a free slot in between drops them.
void FatDirectory::parse(bool fat32) {
  // A long name in progress: its slots come last part first.
  struct Pending {
    std::size_t first = 0;
    std::size_t expected = 0;  // the part the next slot must hold, from 1
    std::uint8_t checksum = 0;
    std::u16string units;
  };
  std::optional<Pending> pending;
  m_end = slotCount();
  for (std::size_t i = 0; i < slotCount(); ++i) {
    const std::uint8_t* slot = slotAt(i);
    if (slot[0] == kEndMark) {
      m_end = i;
      break;
    }
    if (slot[0] == kFreeMark) {
      pending.reset();
      continue;
    }
    if (isLongSlot(slot)) {
      const std::size_t part = slot[0] & 0x1F;
      if (slot[0] & kLastLongSlot) {
        pending.reset();
        if (part == 0 || part > kMaxLongSlots) continue;
        // A name of 20 units comes as part 2 (first byte 0x42), then part 1 (0x01). The first slot
        // seen therefore gives the part count, and room is made for 26 units.
        pending = Pending{i, part, slot[13], std::u16string(part * kLongSlotUnits, u'\0')};
      } else if (!pending || part != pending->expected || slot[13] != pending->checksum) {
        pending.reset();
        continue;
      }
      for (std::size_t u = 0; u < kLongSlotUnits; ++u)
        pending->units[(part - 1) * kLongSlotUnits + u] = static_cast<char16_t>(disk::le16(slot + kUnitOffsets[u]));
      --pending->expected;
      continue;
    }
    const FatDirent entry = FatDirent::decode(slot, fat32);
    // Registered before the filters below, so labels, dot entries and entries with unusable names
    // still count in isEmpty() and isShortNameTaken().
    m_shortNames.emplace(entry.name.bytes(), i);
    std::optional<Pending> longName = std::move(pending);
    // A moved-from optional still holds a value; without the reset the next entry could pick up a
    // stale long name.
    pending.reset();
    if (entry.attributes & FatDirent::kVolumeLabel) {
      if (!m_label) m_label = entry;
      continue;
    }
    if (entry.name == kDot) continue;
    if (entry.name == kDotDot) {
      m_dotDot = i;
      continue;
    }
    Item item;
    item.entry = entry;
    item.slot = i;
    item.first = i;
    // The long name counts only if its parts ran down to 1 and its checksum matches this short
    // name. Otherwise the item keeps its short name and `first` stays at the short slot, so
    // remove() leaves the unmatched long slots alone.
    if (longName && longName->expected == 0 && longName->checksum == entry.name.checksum()) {
      std::wstring name;
      for (char16_t u : longName->units) {
        if (u == u'\0') break;
        name += static_cast<wchar_t>(u);
      }
      if (isValidFileName(name)) {
        item.name = std::move(name);
        item.first = longName->first;
      }
    }
    if (item.name.empty()) item.name = entry.name.display(entry.caseFlags);
    if (isValidFileName(item.name)) insert(std::move(item));
  }
}

void FatDirectory::insert(Item item) {
  // The maps hold slot numbers, and names may repeat in them. An item without a long name is
  // entered here under its displayed short name.
  m_longNames.emplace(foldCase(item.name), item.slot);
  m_shownShortNames.emplace(foldCase(item.entry.name.display(0)), item.slot);
  const std::size_t slot = item.slot;
  m_items.insert_or_assign(slot, std::move(item));
}

// Equal keys come out of the hash map in no useful order, so the lowest slot is chosen: among
// duplicate names the entry nearest the folder's start wins. Returns null when nothing matches.
const FatDirectory::Item* FatDirectory::first(const NameIndex& index, const std::wstring& folded,
                                              const std::map<std::size_t, Item>& items) {
  const auto [from, to] = index.equal_range(folded);
  const Item* found = nullptr;
  for (auto it = from; it != to; ++it)
    if (!found || it->second < found->slot) found = &items.at(it->second);
  return found;
}

const FatDirectory::Item* FatDirectory::find(std::wstring_view name) const {
  const std::wstring folded = foldCase(name);
  // A long-name match wins over a short-name match, even one in an earlier slot.
  if (const Item* item = first(m_longNames, folded, m_items)) return item;
  return first(m_shownShortNames, folded, m_items);
}

bool FatDirectory::isEmpty() const {
  return m_shortNames.size() == m_shortNames.count(kDot.bytes()) + m_shortNames.count(kDotDot.bytes());
}

bool FatDirectory::isShortNameTaken(const FatShortName& name, std::optional<std::size_t> except) const {
  const auto [from, to] = m_shortNames.equal_range(name.bytes());
  // When `except` is empty the comparison is true for every slot, so any entry with this name
  // counts as taken.
  return std::any_of(from, to, [&](const auto& taken) { return taken.second != except; });
}

// Appends enough clusters for `slots` more entries, rounded up: with 4096-byte clusters, 1 to 128
// slots take one cluster. The fixed root has no clusters and cannot grow.
DWORD FatDirectory::grow(FatDisk& disk, FatTable& table, std::size_t slots) {
  const FatLayout& layout = disk.layout();
  if (m_clusters.empty() || slotCount() + slots > kMaxSlots) return ERROR_DISK_FULL;
  const std::size_t perCluster = layout.clusterBytes() / FatDirent::kBytes;
  const auto count = static_cast<std::uint32_t>((slots + perCluster - 1) / perCluster);
  std::vector<std::uint32_t> taken;
  if (const DWORD error = table.allocate(count, m_clusters.back(), taken)) return error;
  // Zeroed before the table is flushed, so that the chain on the disk does not lead to old file
  // contents that would read as entries. A zero first byte is also the end mark.
  for (std::uint32_t cluster : taken) {
    if (const DWORD error = disk.zeroCluster(cluster)) return error;
  }
  if (const DWORD error = table.flush(disk)) return error;
  m_clusters.insert(m_clusters.end(), taken.begin(), taken.end());
  m_bytes.resize(m_clusters.size() * layout.clusterBytes(), 0);
  m_slots = m_bytes.size() / FatDirent::kBytes;
  return ERROR_SUCCESS;
}

// Picks a short name, finds or makes a run of free slots, fills in the long parts and then the
// short entry, writes them, and only then enters the item in the maps. A 20-character name that
// needs a long name takes 2 + 1 slots.
DWORD FatDirectory::add(FatDisk& disk, FatTable& table, std::wstring_view name, FatDirent entry,
                        std::optional<std::size_t> replacing, Item& added) {
  const bool fat32 = disk.layout().type == FatType::Fat32;
  const auto choice = FatShortName::choose(name, [&](const FatShortName& n) { return isShortNameTaken(n, replacing); });
  if (!choice) return ERROR_CANNOT_MAKE;
  const std::size_t longSlots = choice->needsLongName ? (name.size() + kLongSlotUnits - 1) / kLongSlotUnits : 0;
  const std::size_t total = longSlots + 1;

  // The first run of free slots long enough, else the free tail grown.
  std::size_t first = 0, run = 0;
  for (std::size_t i = 0; i < slotCount() && run < total; ++i) {
    const bool free = i >= m_end || isFree(slotAt(i));
    run = free ? run + 1 : 0;
    if (run == 1) first = i;
  }
  if (run < total) {
    // No free tail: `first` may still point at an earlier run that was too short, so the new entry
    // starts where the folder grows. With a tail, only the shortfall is requested.
    if (run == 0) first = slotCount();
    if (const DWORD error = grow(disk, table, total - run)) return error;
  }

  const std::uint8_t checksum = choice->name.checksum();
  // The highest part goes first, so 20 characters give slots 0x42 and 0x01, directly followed by
  // the short entry. Counting down to 1 also skips the loop when there are no long slots.
  for (std::size_t k = longSlots; k >= 1; --k) {
    std::uint8_t* slot = slotAt(first + (longSlots - k));
    std::memset(slot, 0, FatDirent::kBytes);
    slot[0] = static_cast<std::uint8_t>(k | (k == longSlots ? kLastLongSlot : 0));
    slot[11] = FatDirent::kLongName;
    slot[13] = checksum;
    for (std::size_t u = 0; u < kLongSlotUnits; ++u) {
      const std::size_t at = (k - 1) * kLongSlotUnits + u;
      // One zero ends the name and 0xFFFF fills the rest: for 20 characters, unit 20 is zero and
      // 21 to 25 are filler. A name of exactly 26 fills both slots and gets no zero.
      const std::uint16_t unit = at < name.size() ? static_cast<std::uint16_t>(name[at]) : at == name.size() ? 0 : 0xFFFF;
      disk::put16(slot + kUnitOffsets[u], unit);
    }
  }
  entry.name = choice->name;
  entry.caseFlags = choice->needsLongName ? 0 : choice->caseFlags;
  const std::size_t shortSlot = first + longSlots;
  // Cleared first because encode() keeps bytes 20 and 21 on FAT12 and FAT16, and a reused slot
  // would pass on its old ones.
  std::memset(slotAt(shortSlot), 0, FatDirent::kBytes);
  entry.encode(slotAt(shortSlot), fat32);

  std::size_t count = total;
  if (first + total > m_end) {
    // Entries after the end mark were never read: keep them behind a new one.
    m_end = first + total;
    if (m_end < slotCount()) {
      slotAt(m_end)[0] = kEndMark;
      // The new mark may fall in the next sector, so it has to be part of the write.
      ++count;
    }
  }
  if (const DWORD error = write(disk, first, count)) return error;

  added = Item{std::wstring(name), entry, first, shortSlot};
  m_shortNames.emplace(entry.name.bytes(), shortSlot);
  insert(added);
  return ERROR_SUCCESS;
}

// Decodes the slot, lets `edit` alter it, and encodes it back. The name maps are not updated, so
// `edit` must leave the name alone.
DWORD FatDirectory::change(FatDisk& disk, std::size_t slot, const std::function<void(FatDirent&)>& edit) {
  if (slot >= slotCount()) return ERROR_FILE_CORRUPT;
  const bool fat32 = disk.layout().type == FatType::Fat32;
  FatDirent entry = FatDirent::decode(slotAt(slot), fat32);
  edit(entry);
  entry.encode(slotAt(slot), fat32);
  // The ".." entry has no item, so finding none here is normal.
  if (const auto known = m_items.find(slot); known != m_items.end()) known->second.entry = entry;
  return write(disk, slot, 1);
}

// Frees the long and short slots with the free mark, not the end mark, which would hide the
// entries behind them.
DWORD FatDirectory::remove(FatDisk& disk, const Item& item) {
  for (std::size_t i = item.first; i <= item.slot; ++i) slotAt(i)[0] = kFreeMark;
  // Copied because `item` may refer into m_items, as results of find() do, and would be gone after
  // the erase below.
  const std::size_t slot = item.slot, first = item.first;
  // Removes just the pair with this slot, as other entries may share the key.
  auto forget = [slot](auto& index, const auto& key) {
    const auto [from, to] = index.equal_range(key);
    for (auto it = from; it != to; ++it)
      if (it->second == slot) {
        index.erase(it);
        return;
      }
  };
  forget(m_shortNames, item.entry.name.bytes());
  if (const auto known = m_items.find(slot); known != m_items.end()) {
    forget(m_longNames, foldCase(known->second.name));
    forget(m_shownShortNames, foldCase(known->second.entry.name.display(0)));
    m_items.erase(known);
  }
  return write(disk, first, slot - first + 1);
}

DWORD FatDirectory::setParent(FatDisk& disk, std::uint32_t parent) {
  if (!m_dotDot) return ERROR_FILE_CORRUPT;
  // The root is cluster 0 here, also on FAT32.
  const std::uint32_t cluster = parent == disk.layout().rootCluster ? 0 : parent;
  return change(disk, *m_dotDot, [&](FatDirent& entry) { entry.firstCluster = cluster; });
}

// Writes each touched sector once: with 512-byte sectors, slots 14 to 17 cause two writes. An
// error stops the loop with the earlier sectors already written.
DWORD FatDirectory::write(FatDisk& disk, std::size_t first, std::size_t count) {
  const FatLayout& layout = disk.layout();
  std::uint32_t previous = 0;
  for (std::size_t slot = first; slot < first + count && slot < slotCount(); ++slot) {
    const auto [sector, offset] = placeOf(layout, m_clusters, slot);
    // The first slot is let through whatever `previous` starts as.
    if (sector == previous && slot != first) continue;
    previous = sector;
    // Stepping back by the offset gives the start of the sector in m_bytes, so its other slots are
    // written too.
    if (const DWORD error = disk.write(sector, 1, slotAt(slot) - offset)) return error;
  }
  return ERROR_SUCCESS;
}

}  // namespace platform
