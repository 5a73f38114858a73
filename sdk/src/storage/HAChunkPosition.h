// Where a chunk lies in the hidden area's stream, and its bytes.
#pragma once

#include <vector>
#include <windows.h>

namespace vorn {

class CHAPage;
class CHAPageMgr;

// A range of stream bytes from a start page and offset: `gather` makes
// them addressable (in place inside one cached page, else copied into a
// buffer of its own), `scatter` puts changed bytes back into the cached
// pages and marks them modified. Nothing reaches the drive here. Not
// thread-safe; the manager outlives the position.
class CHAChunkPosition {
 public:
  CHAChunkPosition(CHAPageMgr& mgr, WORD page, WORD offset, DWORD rangeLength);

  // The range's bytes, or null: for an empty range, a range longer than the
  // stream left from its start (pages x 508), and when a page it covers
  // cannot be had. Listed pages at the start are skipped (the position
  // moves past them) at the first gather after it is placed. A range
  // gathered once for this length is not read again.
  BYTE* gather();
  void scatter();
  // The first page at or after `number` that the index does not list, as a
  // data page; null when there is none or it cannot be read.
  CHAPage* nextPage(DWORD number);

  // The same position object at another place, nothing gathered. `page` is
  // one the index does not list (as CHAPageMgr::getEndPosition answers), so
  // the next gather takes it as it is.
  void moveTo(WORD page, WORD offset, DWORD rangeLength);

  WORD getPage() const { return m_page; }
  WORD getOffset() const { return m_offset; }
  DWORD getRangeLength() const { return m_rangeLength; }
  void setRangeLength(DWORD length) { m_rangeLength = length; }
  CHAPageMgr& getManager() const { return *m_pMgr; }

 private:
  std::vector<BYTE> m_buffer;
  bool m_valid = false;
  bool m_placed = false;  // m_page is the unlisted page the range starts on
  DWORD m_gatheredSize = 0;
  DWORD m_rangeLength;
  WORD m_page;
  WORD m_offset;
  CHAPageMgr* m_pMgr;
};

}  // namespace vorn
