// The chunk stream of a hidden area: walks, allocation, storage and free
// space.
#pragma once

#include <list>
#include <memory>
#include <windows.h>

#include "storage/HAEmptyChunk.h"
#include "vorn/Status.h"

namespace vorn {

class CHAActiveChunk;
class CHAPageMgr;

// Works on the manager's cached pages; changed pages reach the drive at the
// manager's flush. The free list lives within one hidden-area operation:
// walks add the free chunks they meet (one per position), allocation takes
// from it, mergeFree uses it, clearFree empties it. No lock of its own:
// used inside the operations that hold the drive's named mutex.
class CHAChunkMgr {
 public:
  // `dataPageType` arguments: the family's data-page type, or WHOLE_PAGE
  // for the whole-page items.
  static constexpr DWORD WHOLE_PAGE = 255;

  explicit CHAChunkMgr(CHAPageMgr& mgr) : m_pMgr(&mgr) {}
  virtual ~CHAChunkMgr();
  CHAChunkMgr(const CHAChunkMgr&) = delete;
  CHAChunkMgr& operator=(const CHAChunkMgr&) = delete;

  // A chunk of the prototype's class at (page, offset): with size 0 its
  // header is read from the stream; with a size it takes the prototype's
  // contents and that size. Null when the range cannot be gathered.
  std::unique_ptr<CHAChunk> createChunkAt(const CHAChunk& prototype, WORD page, WORD offset, DWORD size);
  // The chunk after the one held (same class), or null at the end of the
  // stream: a next place past the last page, a chunk that cannot be read,
  // or a held chunk shorter than its header.
  void next(std::unique_ptr<CHAChunk>& holder, DWORD dataPageType);
  // The first chunk of type `type` that loads and matches the prototype,
  // walking from the stream's start (free chunks met go to the free list);
  // for WHOLE_PAGE the item listed under the prototype's id. Null when none.
  std::unique_ptr<CHAChunk> find(const CHAChunk& prototype, DWORD type, DWORD dataPageType);
  // Space for `item`: the first fitting free chunk of the list, else of the
  // stream; null when none fits.
  std::unique_ptr<CHAChunk> allocate(const CHAChunk& item, DWORD dataPageType);
  // Writes `item` in place of the chunk held (in place, split, or moved to
  // new space; the new place is taken before the old one is freed), or into
  // new space when the holder is empty. 400 when nothing fits (or the item
  // is larger than a chunk can be), 200 when the area cannot be read.
  STATUS store(std::unique_ptr<CHAChunk>& holder, CHAChunk& item, DWORD dataPageType);
  // Finds a page for a whole-page item: a listed page with id 0, else a
  // page cut out of free space. 400 with 16 index entries or no room.
  STATUS placeWholePage(DWORD id, CHAActiveChunk& item);

  // Appends a copy of a free chunk unless one at its place is listed.
  void addFree(const CHAChunk& chunk);
  // Merges free chunks of the list that follow each other in the stream.
  void mergeFree();
  void clearFree();

  const std::list<CHAEmptyChunk>& getFreeList() const { return m_free; }

 private:
  std::unique_ptr<CHAChunk> walkStart(const CHAChunk& prototype);

  std::list<CHAEmptyChunk> m_free;
  CHAPageMgr* m_pMgr;
};

}  // namespace vorn
