// The owner of everything page-level of one drive's hidden area.
#pragma once

#include <memory>
#include <set>
#include <vector>
#include <windows.h>

#include "storage/HAUtils.h"
#include "transport/DeviceHandle.h"
#include "vorn/Status.h"

namespace vorn {

class CHAActiveChunk;
class CHAIndex;
class CHAPage;
class CUFDImpl;

// A place in the chunk stream: a data page and an offset in its data area.
struct HAStreamPosition {
  WORD page = 0;
  WORD offset = 0;
  friend bool operator==(const HAStreamPosition&, const HAStreamPosition&) = default;
};

// Holds the drive's device handle (opened and closed by the caller's
// transaction), the family's access object, a cache of page objects with
// the set of modified pages, and the index of page 0. No lock of its own:
// every use happens inside a hidden-area operation that holds the drive's
// named mutex. Page commands block for the drive. Errors are statuses,
// except verifyVersion's.
class CHAPageMgr {
 public:
  // Nothing is read from the drive. `device` outlives the manager; a family
  // without hidden area (no access object) fails every page operation.
  explicit CHAPageMgr(CUFDImpl& device);
  virtual ~CHAPageMgr();
  CHAPageMgr(const CHAPageMgr&) = delete;
  CHAPageMgr& operator=(const CHAPageMgr&) = delete;

  // The opening check of every operation: the stored format version F
  // against the family's E. An old-format area (F = 1) is rebuilt; a
  // drive that went away returns at once. Throws CHAWrongVersionException
  // (F) for an unreadable area (F = 0), an unusable page count, F above E,
  // or a version-2 area where 3 is expected; CHARebuildFailedException when
  // the rebuild fails. Then loads the index.
  void verifyVersion();

  // The cached page, or the page read with `type` and cached; null at or
  // above the page count and when the read fails.
  CHAPage* getPage(WORD number, int type) {
    if (number >= getPageCount()) return nullptr;
    return m_pages[number] ? m_pages[number].get() : readPage(number, type);
  }
  void markDirty(WORD number);
  // Deletes every cached page and forgets the modified set (pending changes
  // are lost).
  void dropCache();
  // Writes each modified page once, in ascending order; a failure does not
  // stop the others. The last failure's status, else 0. Empties the set.
  STATUS flushDirty();
  // flushDirty; first, when page 0 is not cached, the index is read and
  // written back (a failure is returned at once).
  STATUS flushAll();
  // Whether page 0 can be read (with type 3, not cached): 0 or 200.
  STATUS checkAccess();

  // Where `length` stream bytes from (page, offset) end; listed pages are
  // skipped. A range ending at a page's end ends at offset 0 of the next
  // unlisted page; past the last page the end page is the page count.
  HAStreamPosition getEndPosition(WORD page, WORD offset, DWORD length);

  // The whole-page items' operations of the chunk layer.
  WORD getPageOfId(DWORD id);
  bool loadWholePage(DWORD id, CHAActiveChunk& item);
  // The item's own page write; on success the index lists (page, id), written
  // at once.
  STATUS writeWholePage(DWORD id, WORD page, CHAActiveChunk& item, bool flushNow);

  CUFDImpl& getDevice() const { return *m_pDevice; }
  CDeviceHandle& getDeviceHandle() { return m_handle; }
  // Null when the family has no hidden area.
  CHAUtils* getUtils() const { return m_pUtils.get(); }
  CHAIndex& getIndex();
  // The access object's page count and format version, asked once and
  // cached; taking the count sizes the page cache. Walks ask for the count at
  // every page they touch, so a known count is answered inline.
  DWORD getPageCount() {
    const DWORD known = m_pUtils ? m_pUtils->cachedPageCount : 0;
    return known != 0 && m_pages.size() == known ? known : countPages();
  }
  int getFormatVersion();
  // The access object's data-page type (0 without one).
  DWORD getDataPageType() const;

 private:
  CHAPage* readPage(WORD number, int type);
  DWORD countPages();

  CUFDImpl* m_pDevice;
  CDeviceHandle m_handle;
  std::set<WORD> m_dirty;
  std::vector<std::unique_ptr<CHAPage>> m_pages;
  std::vector<WORD> m_cached;  // the slots of m_pages that hold a page
  std::unique_ptr<CHAIndex> m_pIndex;
  std::unique_ptr<CHAUtils> m_pUtils;
};

}  // namespace vorn
