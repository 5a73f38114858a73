/*
 * Caches the hidden area's pages by number and tracks which of them still have to be written.
 * Pages enter the cache through readPage, are marked by number when changed, and go to the drive
 * in flushDirty. Page count and format version are fetched once and kept in the access object.
 * Above the pages it works out where a range ends in the chunk stream, skipping pages the index
 * lists, and moves whole-page items to and from their own page.
 */
#include "storage/HAPageMgr.h"

#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "storage/HABuilder.h"
#include "storage/HAActiveChunk.h"
#include "storage/HAIndex.h"
#include "storage/HAIndexPage.h"
#include "storage/HAPage.h"
#include "storage/HAUtils.h"
#include "storage/HAWrongVersionException.h"
#include "traits/VendorDeviceTraits.h"

namespace vorn {

namespace {

// Slots before the page count is known: the largest count of the older
// family.
constexpr std::size_t INITIAL_SLOTS = 250;

std::unique_ptr<CHAUtils> utilsOf(CUFDImpl& device) {
  CVendorDeviceTraits* traits = device.getTraits();
  return traits ? traits->createHAUtils() : nullptr;
}

}  // namespace

CHAPageMgr::CHAPageMgr(CUFDImpl& device)
    : m_pDevice(&device),
      m_handle(&device, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE),
      m_pages(INITIAL_SLOTS),
      m_pUtils(utilsOf(device)) {}

CHAPageMgr::~CHAPageMgr() = default;

CHAIndex& CHAPageMgr::getIndex() {
  if (!m_pIndex) m_pIndex = std::make_unique<CHAIndex>(*this);
  return *m_pIndex;
}

DWORD CHAPageMgr::countPages() {
  if (!m_pUtils) return 0;
  // 0 stands for unknown, so a count that came back as 0 is asked for again on the next call.
  if (m_pUtils->cachedPageCount == 0) m_pUtils->cachedPageCount = m_pUtils->getPageCount(*m_pDevice);
  const DWORD count = m_pUtils->cachedPageCount;
  // Shrinking destroys cached pages past the new end while m_cached keeps their numbers; dropCache
  // therefore checks the range.
  if (m_pages.size() != count) m_pages.resize(count);
  return count;
}

int CHAPageMgr::getFormatVersion() {
  if (!m_pUtils) return 0;
  if (m_pUtils->cachedFormatVersion == -1) m_pUtils->cachedFormatVersion = m_pUtils->getFormatVersion(*m_pDevice);
  return m_pUtils->cachedFormatVersion;
}

DWORD CHAPageMgr::getDataPageType() const { return m_pUtils ? m_pUtils->getDataPageType() : 0; }

void CHAPageMgr::verifyVersion() {
  getIndex();
  const int expected = getFormatVersion();
  const DWORD count = getPageCount();
  const int found = CHABuilder::getAreaVersion(*this);
  // Tested before the versions are judged, so a lost connection does not raise a version
  // exception.
  if (m_pDevice->getConnectionStatus() != STATUS_OK) return;
  if (found == 0 || count == 0) throw CHAWrongVersionException(found);
  if (expected < found) throw CHAWrongVersionException(found);
  if (expected > found) {
    // An older area is converted unless it is version 2: found 1 with 3 expected converts, found 2
    // with 3 throws, and found 2 with 4 is left as it is.
    if (found == 2 && expected == 3) throw CHAWrongVersionException(found);
    if (found != 2) {
      const STATUS status = CHABuilder::convert(found, expected, *this);
      if (status != STATUS_OK) throw CHARebuildFailedException(status);
    }
  }
  getPageCount();
  getIndex().load();
}

CHAPage* CHAPageMgr::readPage(WORD number, int type) {
  std::unique_ptr<CHAPage> page = createHAPage(*this, number, type);
  if (!page || page->read(static_cast<DWORD>(type)) != STATUS_OK) return nullptr;
  // The slot is filled only after a successful read; a failed one leaves the cache as it was.
  m_pages[number] = std::move(page);
  m_cached.push_back(number);
  return m_pages[number].get();
}

void CHAPageMgr::markDirty(WORD number) { m_dirty.insert(number); }

void CHAPageMgr::dropCache() {
  for (const WORD number : m_cached)
    if (number < m_pages.size()) m_pages[number].reset();
  m_cached.clear();
  m_dirty.clear();
}

STATUS CHAPageMgr::flushDirty() {
  STATUS result = STATUS_OK;
  for (auto iter = m_dirty.begin(); iter != m_dirty.end(); ++iter) {
    const bool cached = *iter < m_pages.size() && m_pages[*iter];
    if (!cached) {
      KavAssertFailed("m_pages[*iter]", __FILE__, __LINE__);
      continue;
    }
    const STATUS status = m_pages[*iter]->flush();
    // One failure does not stop the remaining pages, and the last failure is what the caller gets.
    // The set is emptied either way, so a page that failed must be marked again to be retried.
    if (status != STATUS_OK) result = status;
  }
  m_dirty.clear();
  return result;
}

STATUS CHAPageMgr::flushAll() {
  // Without a cached page 0 the index is read, rewritten and flushed; with one, page 0 is written
  // only if it is marked dirty.
  if (m_pages.empty() || !m_pages[0]) {
    const STATUS status = getIndex().store();
    if (status != STATUS_OK) return status;
  }
  return flushDirty();
}

STATUS CHAPageMgr::checkAccess() {
  // An object outside the cache forces a real read from the drive and leaves cached pages
  // untouched.
  CHAIndexPage page(*this, 0);
  return page.read(HA_INDEX_PAGE_TYPE);
}

HAStreamPosition CHAPageMgr::getEndPosition(WORD page, WORD offset, DWORD length) {
  // Within the page (most chunks a walk meets): no page to skip.
  if (ULONGLONG{offset} + length < HA_DATA_AREA_SIZE) return {page, static_cast<WORD>(offset + length)};
  const DWORD count = getPageCount();
  // Bytes beyond the current page. Page 5, offset 500, length 20 gives 12; if page 6 is listed it
  // is skipped, page 7 brings the rest to -496, and adding 508 back yields page 7, offset 12.
  LONGLONG remaining = static_cast<LONGLONG>(offset) + length - HA_DATA_AREA_SIZE;
  DWORD last = page;
  for (DWORD i = page + 1u; i <= count; ++i) {
    if (remaining < 0) return {static_cast<WORD>(last), static_cast<WORD>(remaining + HA_DATA_AREA_SIZE)};
    if (!getIndex().isListed(static_cast<WORD>(i))) {
      last = i;
      remaining -= HA_DATA_AREA_SIZE;
    }
  }
  const LONGLONG endOffset = remaining == 0 ? 0 : remaining + HA_DATA_AREA_SIZE;
  return {static_cast<WORD>(last), static_cast<WORD>(endOffset)};
}

WORD CHAPageMgr::getPageOfId(DWORD id) { return getIndex().getPageOf(id); }

bool CHAPageMgr::loadWholePage(DWORD id, CHAActiveChunk& item) {
  const WORD page = getPageOfId(id);
  if (page == 0) return false;
  // For an item that is not a whole page, being listed is enough and nothing is read.
  return !item.isWholePage() || item.readWholePage(*this, page) == STATUS_OK;
}

STATUS CHAPageMgr::writeWholePage(DWORD id, WORD page, CHAActiveChunk& item, bool flushNow) {
  const STATUS status = item.writeWholePage(*this, page, flushNow);
  // The index entry follows the page itself, so a failed page write leaves the index unchanged.
  if (status == STATUS_OK) getIndex().setEntry(page, id, true);
  return status;
}

}  // namespace vorn
