// The hidden area's index page (page 0).
#pragma once

#include <array>
#include <vector>
#include <windows.h>

#include "storage/HAPage.h"

namespace vorn {

// A page that the index takes out of the chunk stream and gives to one
// whole-page item. The 4 reserved bytes are kept as read.
struct HAIndexEntry {
  WORD page = 0;
  std::array<BYTE, 4> reserved{};
  DWORD id = 0;  // 0: free for the next whole-page item
};

// The data area holds "AHA3", 0, the area's format version, the entry count
// (16 bits) and 10 bytes per entry. The page's buffer is the index's only
// lasting store: every index operation parses it first, and serialize
// writes the entry list back and empties it.
class CHAIndexPage : public CHAPage {
 public:
  static constexpr std::size_t HEADER_SIZE = 8;
  static constexpr std::size_t ENTRY_SIZE = 10;
  // The data area's room; entries past it are neither read nor written.
  static constexpr std::size_t MAX_STORED_ENTRIES = (HA_DATA_AREA_SIZE - HEADER_SIZE) / ENTRY_SIZE;
  // What the whole-page placement allows; more fail the check
  // "m_entries.size() <= 16" and stay.
  static constexpr std::size_t MAX_ENTRIES = 16;

  using CHAPage::CHAPage;
  ~CHAIndexPage() override;

  // Zeroes the data area, empties the list, writes an empty index into the
  // buffer and commits with type 3.
  STATUS clear(bool flushNow) override;
  // Writes the header (with the access object's format version) and the
  // list into the data area, then empties the list.
  void serialize();
  // Copies the header and rebuilds the list from the data area: at most
  // MAX_STORED_ENTRIES, and none unless it starts with "AHA3" and 0.
  void parse();
  // Parses; the first entry with `id`, or else with `page` and id 0, takes
  // (page, id) (with `page` 0 only its id is cleared); without one a new
  // entry is appended. Serialises.
  void set(WORD page, DWORD id);

  const std::vector<HAIndexEntry>& entries() const { return m_entries; }
  const std::array<BYTE, HEADER_SIZE>& header() const { return m_header; }
  void setHeader(const BYTE* header);
  // Whether the data area starts with "AHA3" and 0.
  bool hasMagic() const;
  // Whether an entry that parse would list names `page`, read straight from
  // the data area.
  bool lists(WORD page) const;

 private:
  std::vector<HAIndexEntry> m_entries;
  std::array<BYTE, HEADER_SIZE> m_header{};
};

}  // namespace vorn
