// A hidden-area page as the page manager caches it.
#pragma once

#include <array>
#include <memory>
#include <windows.h>

#include "storage/HAUtils.h"
#include "vorn/Status.h"

namespace vorn {

class CHAPageMgr;

// One 512-byte page exactly as on the drive: the type word (little-endian),
// then the 508-byte data area. Reaches the drive through its owner's open
// handle and access object. Never throws; lengths and offsets outside the
// data area fail the logged check "... <= data_area_size()" and are refused
// (nothing is written past the data area). Not thread-safe.
class CHAPage {
 public:
  CHAPage(CHAPageMgr& owner, WORD number);
  virtual ~CHAPage();
  CHAPage(const CHAPage&) = delete;
  CHAPage& operator=(const CHAPage&) = delete;

  static constexpr DWORD data_area_size() { return HA_DATA_AREA_SIZE; }

  // Sets the type word; with `flushNow` writes the page (flush's status),
  // else 0.
  virtual STATUS commit(DWORD type, bool flushNow);
  // Copies `len` bytes to the start of the data area, then commits. Above
  // 508 bytes: 100, nothing copied or committed.
  virtual STATUS setData(DWORD type, const BYTE* src, DWORD len, bool flushNow);
  // The whole page from the drive: page 0 with type 3 by the protected read,
  // everything else by the plain read with `type`. 0 or 200.
  virtual STATUS read(DWORD type);
  // Zeroes the data area and commits with the family's data-page type.
  virtual STATUS clear(bool flushNow);
  // Writes the page: the plain write for a data page whose type word is not
  // 3, the protected write for page 0 and for any page of type 3. 0 or 200.
  virtual STATUS flush();
  // Copies `len` bytes to data-area byte `offset`; the start of the data
  // area, or null (nothing copied) past its end.
  virtual BYTE* writeAt(const BYTE* src, DWORD len, WORD offset);
  // Data-area byte `offset` (0 to 507), or null.
  virtual BYTE* dataAt(WORD offset);

  WORD getNumber() const { return m_number; }
  DWORD getType() const;
  const BYTE* bytes() const { return m_buffer.data(); }

 protected:
  CHAPageMgr& owner() const { return *m_pOwner; }

 private:
  CHAPageMgr* m_pOwner;
  WORD m_number;
  std::array<BYTE, HA_PAGE_SIZE> m_buffer{};
};

// A new page object of page `number` for reading with `type`: types 0, 1
// and 2 give a data page (page 0: the index page), type 3 an index page;
// other types fail the check "false" and give null. Nothing is read.
std::unique_ptr<CHAPage> createHAPage(CHAPageMgr& owner, WORD number, int type);

}  // namespace vorn
