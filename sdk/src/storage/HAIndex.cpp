/*
 * Looks up and changes the list of pages and ids kept in page 0, which the owner supplies. Count
 * and lookup by id rebuild the list from the page's bytes first, because serialising empties it
 * and nothing is remembered here between calls. A change goes into the page's buffer and is then
 * either written at once or left to the owner's dirty set.
 */
#include "storage/HAIndex.h"

#include <algorithm>

#include "storage/HAIndexPage.h"
#include "storage/HAPageMgr.h"

namespace vorn {

CHAIndex::~CHAIndex() = default;

STATUS CHAIndex::reset() {
  CHAIndexPage page(*m_pOwner, 0);
  return page.clear(true);
}

CHAIndexPage* CHAIndex::getIndexPage() {
  // Page 0 is always made as an index page (createHAPage).
  return static_cast<CHAIndexPage*>(m_pOwner->getPage(0, HA_INDEX_PAGE_TYPE));
}

CHAIndexPage* CHAIndex::parsedPage() {
  CHAIndexPage* page = getIndexPage();
  if (page) page->parse();
  return page;
}

STATUS CHAIndex::load() { return parsedPage() ? STATUS_OK : STATUS_COMMUNICATION_FAILURE; }

STATUS CHAIndex::store() {
  CHAIndexPage* page = parsedPage();
  if (!page) return STATUS_COMMUNICATION_FAILURE;
  // The parse above must come first: a list emptied by an earlier serialize would be written as an
  // index without entries.
  page->serialize();
  return page->commit(HA_INDEX_PAGE_TYPE, true);
}

DWORD CHAIndex::getCount() {
  const CHAIndexPage* page = parsedPage();
  return page ? static_cast<DWORD>(page->entries().size()) : 0;
}

WORD CHAIndex::getPageOf(DWORD id) {
  const CHAIndexPage* page = parsedPage();
  if (!page) return 0;
  const auto& entries = page->entries();
  const auto found = std::find_if(entries.begin(), entries.end(), [id](const HAIndexEntry& e) { return e.id == id; });
  // An entry stored with page 0 reads the same as no entry at all.
  return found == entries.end() ? 0 : found->page;
}

bool CHAIndex::isListed(WORD number) {
  // Asked for every chunk a walk meets: read from the page, not parsed.
  const CHAIndexPage* page = getIndexPage();
  return page && page->lists(number);
}

STATUS CHAIndex::setEntry(WORD number, DWORD id, bool flushNow) {
  CHAIndexPage* page = getIndexPage();
  if (!page) return STATUS_COMMUNICATION_FAILURE;
  page->set(number, id);
  if (flushNow) return page->commit(HA_INDEX_PAGE_TYPE, true);
  m_pOwner->markDirty(0);
  return STATUS_OK;
}

}  // namespace vorn
