// One folder of a FAT volume, read whole: its entries with their long names,
// indexed by name, and the changes made to it, written through to the
// sectors they touch, so that the copy in memory stays what the disk holds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fs/fat/FatDirent.h"
#include "fs/fat/FatDisk.h"
#include "fs/fat/FatTable.h"

namespace platform {

// Not thread-safe: the volume serialises its calls. A folder is named by its
// first cluster; 0 is the fixed root of FAT12 and FAT16. A folder longer than
// FAT allows (65536 entries), or whose chain is broken, is ERROR_FILE_CORRUPT.
class FatDirectory {
 public:
  static constexpr std::size_t kMaxSlots = 65536;

  struct Item {
    std::wstring name;  // the long name, else the short name as shown
    FatDirent entry;
    std::size_t first = 0;  // its first slot (of the long name when there is one)
    std::size_t slot = 0;   // the short entry's slot
  };

  static DWORD load(FatDisk& disk, const FatTable& table, std::uint32_t cluster, FatDirectory& directory);

  std::uint32_t cluster() const { return m_cluster; }
  // Entries with names Windows accepts, by slot, without "." and ".." and
  // the volume label.
  const std::map<std::size_t, Item>& items() const { return m_items; }
  // By long or short name, without case.
  const Item* find(std::wstring_view name) const;
  // The volume label entry, when this is the root.
  const std::optional<FatDirent>& label() const { return m_label; }
  // No entries but "." and "..", also none that Windows could not name.
  bool isEmpty() const;

  // Adds an entry named `name`: long-name slots when needed, and `entry`
  // with the short name chosen for it (an entry at slot `replacing` does not
  // count as taking a short name). Grows the folder when it is full
  // (ERROR_DISK_FULL for the fixed root or a full volume).
  DWORD add(FatDisk& disk, FatTable& table, std::wstring_view name, FatDirent entry,
            std::optional<std::size_t> replacing, Item& added);
  // Changes the short entry at `slot` and writes it.
  DWORD change(FatDisk& disk, std::size_t slot, const std::function<void(FatDirent&)>& edit);
  DWORD remove(FatDisk& disk, const Item& item);
  // The ".." entry of a folder that is not the root, pointed at `parent`.
  DWORD setParent(FatDisk& disk, std::uint32_t parent);

 private:
  using NameIndex = std::unordered_multimap<std::wstring, std::size_t>;

  void parse(bool fat32);
  void insert(Item item);
  static const Item* first(const NameIndex& index, const std::wstring& folded, const std::map<std::size_t, Item>& items);
  bool isShortNameTaken(const FatShortName& name, std::optional<std::size_t> except) const;
  DWORD grow(FatDisk& disk, FatTable& table, std::size_t slots);
  // Writes the sectors that hold slots [first, first + count).
  DWORD write(FatDisk& disk, std::size_t first, std::size_t count);
  std::size_t slotCount() const { return m_slots; }
  std::uint8_t* slotAt(std::size_t slot) { return &m_bytes[slot * FatDirent::kBytes]; }

  std::uint32_t m_cluster = 0;
  std::vector<std::uint32_t> m_clusters;  // empty for the fixed root
  std::vector<std::uint8_t> m_bytes;      // whole sectors
  std::size_t m_slots = 0;
  std::map<std::size_t, Item> m_items;
  NameIndex m_longNames, m_shownShortNames;  // folded names of the items
  std::multimap<FatShortName::Bytes, std::size_t> m_shortNames;  // every short entry's name and slot
  std::optional<FatDirent> m_label;
  std::optional<std::size_t> m_dotDot;
  std::size_t m_end = 0;  // the end mark's slot, or slotCount()
};

}  // namespace platform
