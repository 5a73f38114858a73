/*
 * Translates between the bytes of page 0 and a list of entries. Parsing fills the list and
 * serialising writes it back and empties it, so the list can be used only between the two. A
 * change therefore runs as parse, edit, serialise inside one call, and reaches the drive only with
 * a later commit or flush.
 */
#include "storage/HAIndexPage.h"

#include <algorithm>

#include "logger/Log.h"
#include "storage/HAPageMgr.h"

namespace vorn {

namespace {

constexpr BYTE MAGIC[] = {'A', 'H', 'A', '3', 0};
constexpr std::size_t VERSION_AT = 5;
constexpr std::size_t COUNT_AT = 6;

WORD le16(const BYTE* at) { return static_cast<WORD>(at[0] | at[1] << 8); }

DWORD le32(const BYTE* at) {
  return static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 | static_cast<DWORD>(at[2]) << 16 |
         static_cast<DWORD>(at[3]) << 24;
}

void put16(BYTE* at, WORD value) {
  at[0] = static_cast<BYTE>(value);
  at[1] = static_cast<BYTE>(value >> 8);
}

void put32(BYTE* at, DWORD value) {
  put16(at, static_cast<WORD>(value));
  put16(at + 2, static_cast<WORD>(value >> 16));
}

}  // namespace

CHAIndexPage::~CHAIndexPage() = default;

STATUS CHAIndexPage::clear(bool flushNow) {
  std::fill_n(dataAt(0), HA_DATA_AREA_SIZE, BYTE{0});
  m_entries.clear();
  serialize();
  return commit(HA_INDEX_PAGE_TYPE, flushNow);
}

void CHAIndexPage::serialize() {
  BYTE* data = dataAt(0);
  std::fill_n(data, HA_DATA_AREA_SIZE, BYTE{0});
  std::copy(std::begin(MAGIC), std::end(MAGIC), data);
  data[VERSION_AT] = static_cast<BYTE>(owner().getFormatVersion());
  // The data area has room for (508 - 8) / 10 = 50 entries; capping here keeps the loop from
  // writing past it.
  const std::size_t stored = std::min(m_entries.size(), MAX_STORED_ENTRIES);
  put16(data + COUNT_AT, static_cast<WORD>(stored));
  BYTE* at = data + HEADER_SIZE;
  for (std::size_t i = 0; i < stored; ++i, at += ENTRY_SIZE) {
    put16(at, m_entries[i].page);
    std::copy(m_entries[i].reserved.begin(), m_entries[i].reserved.end(), at + 2);
    put32(at + 6, m_entries[i].id);
  }
  m_entries.clear();
}

void CHAIndexPage::parse() {
  const BYTE* data = dataAt(0);
  setHeader(data);
  m_entries.clear();
  if (!hasMagic()) return;
  // The count comes from the drive, so it is capped too: a damaged value such as 60000 still reads
  // only 50 entries.
  const std::size_t count = std::min<std::size_t>(le16(data + COUNT_AT), MAX_STORED_ENTRIES);
  const BYTE* at = data + HEADER_SIZE;
  for (std::size_t i = 0; i < count; ++i, at += ENTRY_SIZE) {
    HAIndexEntry entry;
    entry.page = le16(at);
    std::copy_n(at + 2, entry.reserved.size(), entry.reserved.begin());
    entry.id = le32(at + 6);
    m_entries.push_back(entry);
  }
}

void CHAIndexPage::set(WORD page, DWORD id) {
  parse();
  const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const HAIndexEntry& entry) {
    // With an entry (page 7, id 0), set(7, 5) reuses it as (7, 5); set(0, 5) then finds it by id
    // and clears only the id, so page 7 stays listed and a later set(7, 9) takes it again.
    return entry.id == id || (entry.page == page && entry.id == 0);
  });
  if (found == m_entries.end()) {
    m_entries.push_back({page, {}, id});
    kav_assert(m_entries.size() <= 16);
  } else if (page != 0) {
    found->page = page;
    found->id = id;
  } else {
    found->id = 0;
  }
  serialize();
}

bool CHAIndexPage::lists(WORD page) const {
  if (!hasMagic()) return false;
  // bytes() begins at the type word, so the data area starts 4 bytes in.
  const BYTE* data = bytes() + 4;
  const std::size_t count = std::min<std::size_t>(le16(data + COUNT_AT), MAX_STORED_ENTRIES);
  for (std::size_t i = 0; i < count; ++i)
    if (le16(data + HEADER_SIZE + i * ENTRY_SIZE) == page) return true;
  return false;
}

void CHAIndexPage::setHeader(const BYTE* header) { std::copy_n(header, HEADER_SIZE, m_header.begin()); }

bool CHAIndexPage::hasMagic() const { return std::equal(std::begin(MAGIC), std::end(MAGIC), bytes() + 4); }

}  // namespace vorn
