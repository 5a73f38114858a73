/*
 * Treats the data pages as one stream of chunks laid end to end, where the size in a header leads
 * to the next chunk. Storing an item without a held chunk takes space from the free list or else
 * from a new walk, then overwrites, splits or moves. Searching walks feed the free list with the
 * free chunks they pass over. Whole-page items are looked up in the index by id and, when new, get
 * a listed page with id 0 or a page-aligned piece of free space. A piece cut from the stream is
 * flushed before the item's page is written.
 */
#include "storage/HAChunkMgr.h"

#include <algorithm>
#include <iterator>

#include "logger/Log.h"
#include "storage/HAActiveChunk.h"
#include "storage/HAChunkPosition.h"
#include "storage/HAIndex.h"
#include "storage/HAIndexPage.h"
#include "storage/HAPageMgr.h"
#include "storage/HAUtils.h"

namespace vorn {

namespace {

// Lowest byte first: 0C 00 00 20 reads as 0x2000000C, a chunk of type 2 and size 12.
DWORD le32(const BYTE* at) {
  return static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 | static_cast<DWORD>(at[2]) << 16 |
         static_cast<DWORD>(at[3]) << 24;
}

// The chunk must have a position. After a gather the page is the one the range really starts on,
// past listed pages.
HAStreamPosition placeOf(const CHAChunk& chunk) {
  const CHAChunkPosition* position = chunk.getPosition();
  return {position->getPage(), position->getOffset()};
}

}  // namespace

CHAChunkMgr::~CHAChunkMgr() = default;

// The range is gathered before the chunk gets its position, so a place that cannot be read yields
// null and never a half-made chunk. With a given size, assign also takes over the prototype's
// position, which the new one then replaces.
std::unique_ptr<CHAChunk> CHAChunkMgr::createChunkAt(const CHAChunk& prototype, WORD page, WORD offset, DWORD size) {
  std::unique_ptr<CHAChunk> chunk = prototype.create();
  auto position =
      std::make_shared<CHAChunkPosition>(*m_pMgr, page, offset, size == 0 ? CHAChunk::HEADER_SIZE : size);
  const BYTE* bytes = position->gather();
  if (!bytes) return nullptr;
  if (size == 0) {
    chunk->setHeader(le32(bytes));
  } else {
    chunk->assign(prototype);
    chunk->set_size(size);
  }
  chunk->setPosition(std::move(position));
  return chunk;
}

std::unique_ptr<CHAChunk> CHAChunkMgr::walkStart(const CHAChunk& prototype) {
  return createChunkAt(prototype, 1, 0, 0);
}

void CHAChunkMgr::next(std::unique_ptr<CHAChunk>& holder, DWORD) {
  const DWORD size = holder->get_size();
  // A chunk shorter than its header ends the stream, as one of size 0.
  if (size < CHAChunk::HEADER_SIZE) {
    holder.reset();
    return;
  }
  const HAStreamPosition start = placeOf(*holder);
  const HAStreamPosition end = m_pMgr->getEndPosition(start.page, start.offset, size);
  if (end.page >= m_pMgr->getPageCount() || end.offset >= HA_DATA_AREA_SIZE) {
    holder.reset();
    return;
  }
  // A walk moves its one chunk object along while no other chunk shares its
  // position.
  const std::shared_ptr<CHAChunkPosition>& position = holder->getSharedPosition();
  if (position.use_count() != 1) {
    // Moving a shared position would drag the other chunk along, so this walk continues with a new
    // chunk and a position of its own.
    holder = createChunkAt(*holder, end.page, end.offset, 0);
    return;
  }
  // Only the header is brought into range; the payload is gathered when the chunk is loaded.
  position->moveTo(end.page, end.offset, CHAChunk::HEADER_SIZE);
  const BYTE* bytes = position->gather();
  if (bytes) {
    holder->setHeader(le32(bytes));
  } else {
    holder.reset();
  }
}

std::unique_ptr<CHAChunk> CHAChunkMgr::find(const CHAChunk& prototype, DWORD type, DWORD dataPageType) {
  if (dataPageType == WHOLE_PAGE) {
    const auto* item = dynamic_cast<const CHAActiveChunk*>(&prototype);
    if (!item) return nullptr;
    std::unique_ptr<CHAChunk> copy = prototype.create();
    copy->assign(prototype);
    if (!m_pMgr->loadWholePage(item->getId(), static_cast<CHAActiveChunk&>(*copy))) return nullptr;
    return copy;
  }
  for (std::unique_ptr<CHAChunk> chunk = walkStart(prototype); chunk; next(chunk, dataPageType)) {
    // The match is tested before the chunk is listed as free, so free space returned to an
    // allocation is not also offered by the list.
    if (chunk->get_type() == type && chunk->load() && chunk->matches(prototype)) return chunk;
    if (chunk->get_type() == CHAChunk::HA_CHUNKID_EMPTY) addFree(*chunk);
  }
  return nullptr;
}

std::unique_ptr<CHAChunk> CHAChunkMgr::allocate(const CHAChunk& item, DWORD dataPageType) {
  CHAEmptyChunk request;
  request.setRequestedSize(item.getSize());
  // First fit, by the free chunk's own test: a request for 40 bytes accepts 40 or at least 44, but
  // not 42, whose two spare bytes could not hold a header.
  const auto fit = std::find_if(m_free.begin(), m_free.end(), [&](const CHAEmptyChunk& f) { return f.matches(request); });
  if (fit != m_free.end()) {
    std::unique_ptr<CHAChunk> space = item.create();
    // The space keeps the item's type and takes the free chunk's size and position; the list entry
    // is then removed so it cannot be handed out twice.
    space->assign(*fit);
    m_free.erase(fit);
    return space;
  }
  return find(request, CHAChunk::HA_CHUNKID_EMPTY, dataPageType);
}

STATUS CHAChunkMgr::store(std::unique_ptr<CHAChunk>& holder, CHAChunk& item, DWORD dataPageType) {
  if (dataPageType == WHOLE_PAGE) {
    auto* whole = dynamic_cast<CHAActiveChunk*>(&item);
    if (!whole) return STATUS_WRONG_PARAMETERS;
    const WORD page = m_pMgr->getPageOfId(whole->getId());
    // Page 0 means the id is not listed yet. A listed item is rewritten on the page it has.
    if (page != 0) return m_pMgr->writeWholePage(whole->getId(), page, *whole, false);
    return placeWholePage(whole->getId(), *whole);
  }
  const DWORD needed = item.getSize();
  // The size would run into the type bits.
  if (needed > CHAChunk::MAX_SIZE) return STATUS_HIDDEN_AREA_FULL;
  if (!holder) {
    holder = allocate(item, dataPageType);
    // A search ends the same way for a full area and an unreadable one, so the access check tells
    // the two apart.
    if (!holder) return m_pMgr->checkAccess() != STATUS_OK ? STATUS_COMMUNICATION_FAILURE : STATUS_HIDDEN_AREA_FULL;
  }
  const DWORD size = holder->get_size();
  const HAStreamPosition place = placeOf(*holder);
  if (size == needed) {
    std::unique_ptr<CHAChunk> chunk = createChunkAt(item, place.page, place.offset, size);
    return chunk ? chunk->writeHeader(true) : STATUS_COMMUNICATION_FAILURE;
  }
  // With 40 bytes held, an item of 40 is stored in place, one of 36 leaves a 4-byte free chunk,
  // and one of 38 or 44 moves. The 64-bit sum keeps needed + 4 from wrapping.
  if (size < ULONGLONG{needed} + CHAChunk::HEADER_SIZE) {
    // Too small, or larger by less than a header: the item moves, and the
    // old place is freed once the new one is taken.
    CHAEmptyChunk old = CHAEmptyChunk::from(*holder);
    std::unique_ptr<CHAChunk> fresh;
    // The empty holder forces a new allocation. The space it finds fits exactly or can be split,
    // so this recursion goes one level deep.
    const STATUS status = store(fresh, item, dataPageType);
    return status == STATUS_OK ? old.writeHeader(true) : status;
  }
  const HAStreamPosition rest = m_pMgr->getEndPosition(place.page, place.offset, needed);
  std::unique_ptr<CHAChunk> chunk = createChunkAt(item, place.page, place.offset, needed);
  // The header read here is whatever the old payload holds at that place. The size is set below,
  // and writing an empty chunk forces its type.
  std::unique_ptr<CHAChunk> remainder = createChunkAt(CHAEmptyChunk(), rest.page, rest.offset, 0);
  // Both places are gathered before either header is written, so an unreadable one leaves the
  // stream as it was.
  if (!chunk || !remainder) return STATUS_COMMUNICATION_FAILURE;
  remainder->set_size(size - needed);
  const STATUS status = chunk->writeHeader(true);
  return status == STATUS_OK ? remainder->writeHeader(true) : status;
}

STATUS CHAChunkMgr::placeWholePage(DWORD id, CHAActiveChunk& item) {
  CHAIndex& index = m_pMgr->getIndex();
  if (const WORD freed = index.getPageOf(0)) return m_pMgr->writeWholePage(id, freed, item, true);
  // Checked before any free space is cut, because a new page needs an index entry.
  if (index.getCount() >= CHAIndexPage::MAX_ENTRIES) return STATUS_HIDDEN_AREA_FULL;
  const DWORD dataPageType = m_pMgr->getDataPageType();
  const DWORD needed = item.getSize();
  STATUS lastFailure = STATUS_HIDDEN_AREA_FULL;
  for (std::unique_ptr<CHAChunk> chunk = walkStart(CHAEmptyChunk()); chunk; next(chunk, dataPageType)) {
    if (chunk->get_type() != CHAChunk::HA_CHUNKID_EMPTY) continue;
    const DWORD size = chunk->get_size();
    const HAStreamPosition place = placeOf(*chunk);
    // Prefix is the room up to the next page boundary, postfix what the chunk has on its last,
    // partly covered page. At offset 100 with size 1000 they are 408 and (1000 - 408) % 508 = 84.
    const DWORD prefix = HA_DATA_AREA_SIZE - place.offset;
    const DWORD postfix = size >= prefix ? (size - prefix) % HA_DATA_AREA_SIZE : 0;
    VORN_LOG(LOG_DEBUG, "prefix %d postfix %d size %d", static_cast<int>(prefix), static_cast<int>(postfix),
             static_cast<int>(size));
    // A leftover of 1 to 3 bytes could not carry a chunk header.
    const bool postfixFits = postfix == 0 || postfix > 3;
    if (size >= needed && place.offset == 0 && postfixFits) {
      const STATUS status = store(chunk, item, dataPageType);
      if (status != STATUS_OK) return status;
      m_pMgr->flushAll();
      return m_pMgr->writeWholePage(id, place.page, item, true);
    }
    // The middle test asks whether the part behind the boundary holds the item; the prefix stays
    // behind as a free chunk and so needs at least 4 bytes.
    if (size > HA_DATA_AREA_SIZE && ULONGLONG{size} + place.offset - HA_DATA_AREA_SIZE >= needed && prefix > 3 &&
        postfixFits) {
      // Split at the next page boundary; the second part takes the item.
      std::unique_ptr<CHAChunk> second =
          createChunkAt(CHAEmptyChunk(), static_cast<WORD>(place.page + 1), 0, 0);
      if (!second) return STATUS_COMMUNICATION_FAILURE;
      chunk->set_size(prefix);
      STATUS status = chunk->writeHeader(true);
      if (status == STATUS_OK) {
        second->set_size(size - prefix);
        status = second->writeHeader(true);
        if (status != STATUS_OK) {
          // The second header failed, so the first gets its full size back and the stream again
          // describes one free chunk.
          chunk->set_size(size);
          chunk->writeHeader(true);
        }
      }
      if (status != STATUS_OK) {
        lastFailure = status;
        // The walk steps by this size; with the shortened one it would land on the second part,
        // which has no valid header.
        chunk->set_size(size);
        continue;
      }
      m_pMgr->flushAll();
      // Read back from the chunk, since gathering may have moved it past listed pages.
      const WORD page = placeOf(*second).page;
      status = store(second, item, dataPageType);
      if (status != STATUS_OK) return status;
      m_pMgr->flushAll();
      return m_pMgr->writeWholePage(id, page, item, true);
    }
  }
  return lastFailure;
}

void CHAChunkMgr::addFree(const CHAChunk& chunk) {
  kav_assert(chunk.get_type() == CHAChunk::HA_CHUNKID_EMPTY);
  if (chunk.get_type() != CHAChunk::HA_CHUNKID_EMPTY || !chunk.getPosition()) return;
  const HAStreamPosition place = placeOf(chunk);
  if (std::any_of(m_free.begin(), m_free.end(), [&](const CHAEmptyChunk& f) { return placeOf(f) == place; })) return;
  CHAEmptyChunk copy;
  copy.set_size(chunk.get_size());
  // The copy gets its own position: the walk goes on moving the original, and the listed place
  // must not move with it.
  copy.setPosition(std::make_shared<CHAChunkPosition>(*m_pMgr, place.page, place.offset, CHAChunk::HEADER_SIZE));
  m_free.push_back(std::move(copy));
}

// Runs from the back, so that a run collapses into its first chunk: neighbours of 8, 12 and 20
// bytes give 32 and then 40. Only list neighbours are compared, so the list's order matters.
void CHAChunkMgr::mergeFree() {
  if (m_free.size() < 2) return;
  for (auto later = std::prev(m_free.end()); later != m_free.begin(); --later) {
    CHAEmptyChunk& earlier = *std::prev(later);
    const HAStreamPosition start = placeOf(earlier);
    const HAStreamPosition end = m_pMgr->getEndPosition(start.page, start.offset, earlier.get_size());
    const HAStreamPosition next = placeOf(*later);
    if (end != next) continue;
    VORN_LOG(LOG_DEBUG, "defrag chunk range (%d:%d-%d:%d) size %d, with (%d:%d) size %d\n",
             static_cast<int>(start.page), static_cast<int>(start.offset), static_cast<int>(end.page),
             static_cast<int>(end.offset), static_cast<int>(earlier.get_size()), static_cast<int>(next.page),
             static_cast<int>(next.offset), static_cast<int>(later->get_size()));
    earlier.set_size(earlier.get_size() + later->get_size());
    earlier.writeHeader(true);
  }
}

void CHAChunkMgr::clearFree() { m_free.clear(); }

}  // namespace vorn
