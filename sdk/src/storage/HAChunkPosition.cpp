/*
 * Maps a range of the chunk stream onto cached pages, stepping over pages the index lists. A range
 * inside one page is used in place, a longer one through a private buffer. Callers gather, change
 * the bytes and then scatter; without the scatter, buffered changes never reach the pages.
 */
#include "storage/HAChunkPosition.h"

#include <algorithm>

#include "storage/HAIndex.h"
#include "storage/HAPage.h"
#include "storage/HAPageMgr.h"

namespace vorn {

CHAChunkPosition::CHAChunkPosition(CHAPageMgr& mgr, WORD page, WORD offset, DWORD rangeLength)
    : m_rangeLength(rangeLength), m_page(page), m_offset(offset), m_pMgr(&mgr) {}

void CHAChunkPosition::moveTo(WORD page, WORD offset, DWORD rangeLength) {
  m_page = page;
  m_offset = offset;
  m_rangeLength = rangeLength;
  // Keeps a later gather of the same length from returning the buffer of the old place.
  m_valid = false;
  m_gatheredSize = 0;
  m_placed = true;
}

// The number is a DWORD, so one past the highest WORD still compares correctly with the page
// count.
CHAPage* CHAChunkPosition::nextPage(DWORD number) {
  const DWORD count = m_pMgr->getPageCount();
  while (number < count && m_pMgr->getIndex().isListed(static_cast<WORD>(number))) ++number;
  if (number >= count) return nullptr;
  return m_pMgr->getPage(static_cast<WORD>(number), static_cast<int>(m_pMgr->getDataPageType()));
}

BYTE* CHAChunkPosition::gather() {
  if (m_rangeLength == 0 || m_offset >= HA_DATA_AREA_SIZE) return nullptr;
  // The listed pages at the start were skipped by the first gather here.
  CHAPage* page = m_placed ? m_pMgr->getPage(m_page, static_cast<int>(m_pMgr->getDataPageType())) : nextPage(m_page);
  if (!page) return nullptr;
  // The position settles on the page found, so later steps measure from the real start.
  m_page = page->getNumber();
  m_placed = true;
  // Offset 500 with 8 bytes ends exactly at 508 and stays in place; with 20 bytes it crosses into
  // the next page and needs the buffer.
  if (m_offset + m_rangeLength <= HA_DATA_AREA_SIZE) return page->dataAt(m_offset);
  // Returns the same buffer again, with changes not yet scattered still in it.
  if (m_valid && m_gatheredSize == m_rangeLength) return m_buffer.data();
  // A corrupt length must not make a buffer larger than the area.
  const ULONGLONG left = ULONGLONG{m_pMgr->getPageCount() - m_page} * HA_DATA_AREA_SIZE - m_offset;
  if (m_rangeLength > left) return nullptr;
  std::vector<BYTE> bytes(m_rangeLength);
  DWORD done = 0;
  DWORD take = HA_DATA_AREA_SIZE - m_offset;
  DWORD from = m_offset;
  // From offset 500, a range of 1000 bytes is copied in pieces of 8, 508 and 484.
  while (true) {
    std::copy_n(page->dataAt(static_cast<WORD>(from)), take, bytes.begin() + done);
    done += take;
    if (done == m_rangeLength) break;
    page = nextPage(page->getNumber() + 1u);
    if (!page) return nullptr;
    from = 0;
    take = std::min(HA_DATA_AREA_SIZE, m_rangeLength - done);
  }
  // Replaced only after every piece was copied, so a failed gather leaves the earlier buffer
  // intact.
  m_buffer = std::move(bytes);
  m_valid = true;
  m_gatheredSize = m_rangeLength;
  return m_buffer.data();
}

void CHAChunkPosition::scatter() {
  const DWORD type = m_pMgr->getDataPageType();
  CHAPage* page = nextPage(m_page);
  if (!page) return;
  // A range inside one page was changed in place.
  const bool buffered = m_valid && m_gatheredSize == m_rangeLength && m_offset + m_rangeLength > HA_DATA_AREA_SIZE;
  if (!buffered) {
    page->commit(type, false);
    return;
  }
  DWORD done = 0;
  DWORD take = std::min(HA_DATA_AREA_SIZE - m_offset, m_gatheredSize);
  page->writeAt(m_buffer.data(), take, m_offset);
  page->commit(type, false);
  done += take;
  // Follows the same page sequence as the gather, so each piece returns to the page it came from.
  while (done < m_gatheredSize) {
    page = nextPage(page->getNumber() + 1u);
    if (!page) return;
    take = std::min(HA_DATA_AREA_SIZE, m_gatheredSize - done);
    page->writeAt(m_buffer.data() + done, take, 0);
    page->commit(type, false);
    done += take;
  }
}

}  // namespace vorn
