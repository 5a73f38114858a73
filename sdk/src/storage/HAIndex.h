// The index of the hidden area's whole pages, over page 0.
#pragma once

#include <windows.h>

#include "vorn/Status.h"

namespace vorn {

class CHAIndexPage;
class CHAPageMgr;

// Every operation gets page 0 from the manager (reading it when it is not
// cached) and parses it first. Not thread-safe.
class CHAIndex {
 public:
  explicit CHAIndex(CHAPageMgr& owner) : m_pOwner(&owner) {}
  virtual ~CHAIndex();
  CHAIndex(const CHAIndex&) = delete;
  CHAIndex& operator=(const CHAIndex&) = delete;

  // Writes an empty index page at once, through a page object of its own.
  virtual STATUS reset();
  // Page 0 as the manager caches it; null when it cannot be read.
  virtual CHAIndexPage* getIndexPage();

  // 0, or 200 when page 0 cannot be had.
  STATUS load();
  // Writes the parsed index back and page 0 to the drive at once; 0 or 200.
  STATUS store();
  // The entries listed; 0 when page 0 cannot be had.
  DWORD getCount();
  // The page of the first entry with `id`; 0 when none or page 0 cannot be
  // had.
  WORD getPageOf(DWORD id);
  // Whether an entry names `page`, whatever its id.
  bool isListed(WORD page);
  // CHAIndexPage::set; then page 0 is written at once (`flushNow`) or marked
  // modified. 200 when page 0 cannot be had or written.
  STATUS setEntry(WORD page, DWORD id, bool flushNow);

 private:
  CHAIndexPage* parsedPage();

  CHAPageMgr* m_pOwner;
};

}  // namespace vorn
