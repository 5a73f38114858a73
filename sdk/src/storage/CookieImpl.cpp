/*
 * Stores named integers, strings and binary values in a drive's hidden area, as chunks laid out on
 * pages. Apart from formatting, the public operations check their arguments and hand a lambda to
 * inTransaction, which runs it on the shared page and chunk managers and turns exceptions into
 * statuses. Writes and deletes change chunks and then call flush, which merges free space and
 * writes the pages; reads copy the found value to the caller. The dumps walk the chunks or pages
 * in order. setData must have supplied a device first, or the calls answer a communication
 * failure.
 */
#include "storage/CookieImpl.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <ostream>
#include <stdexcept>
#include <string>

#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "storage/CookieImplShared.h"
#include "storage/CookieTransaction.h"
#include "storage/HABuilder.h"
#include "storage/HAChunkPosition.h"
#include "storage/HAIniBinEntry.h"
#include "storage/HAIniIntEntry.h"
#include "storage/HAIniStrEntry.h"
#include "storage/HAPage.h"
#include "storage/HAUtils.h"
#include "storage/HAWrongVersionException.h"
#include "traits/VendorDeviceTraits.h"
#include "vorn/FStreamUnicodeSupport.h"

namespace vorn {

namespace {

constexpr std::size_t LONGEST_DUMPED_STRING = 4096;

// At least two characters: "F:" passes, "a" does not.
bool usablePath(LPCWSTR path) { return path && std::wcslen(path) >= 2; }

const char* valueTypeName(BYTE type) {
  // Indexed by the entry's type number, so the order must follow the VALUE_ constants; 4 and above
  // give "unknown".
  static const char* const names[] = {"undef", "int", "string", "binary"};
  return type < 4 ? names[type] : "unknown";
}

// The typed entry at the place of `entry`, loaded; null when it does not
// load.
template <class Entry>
std::unique_ptr<Entry> typedAt(CHAChunkMgr& chunks, const CHAChunk& entry) {
  // The walk yields general entries, which tell the value's type but not the value; this builds a
  // second chunk of the typed class at the same page and offset.
  const CHAChunkPosition* place = entry.getPosition();
  std::unique_ptr<CHAChunk> chunk = chunks.createChunkAt(Entry(), place->getPage(), place->getOffset(), 0);
  if (!chunk || !chunk->load()) return nullptr;
  // The cast relies on createChunkAt making a chunk of the prototype's class, and on the caller
  // choosing Entry by getValueType().
  return std::unique_ptr<Entry>(static_cast<Entry*>(chunk.release()));
}

void dumpEntry(std::ostream& out, CHAChunkMgr& chunks, const CHAIniEntry& entry, bool dumpBinary) {
  out << '[' << entry.getSection() << " (" << valueTypeName(entry.getValueType()) << ")]\r\n"
      << entry.getKey() << " = ";
  switch (entry.getValueType()) {
    case CHAIniEntry::VALUE_INT:
      if (auto value = typedAt<CHAIniIntEntry>(chunks, entry)) out << value->getValue() << "\r\n";
      break;
    case CHAIniEntry::VALUE_STRING:
      if (auto value = typedAt<CHAIniStrEntry>(chunks, entry)) {
        if (value->getLength() < LONGEST_DUMPED_STRING) {
          out << value->getValue() << "\r\n";
        } else {
          out << "string larger then 4096 bytes\r\n";
        }
      }
      break;
    case CHAIniEntry::VALUE_BINARY:
      if (!dumpBinary) {
        out << "binary here - no dump\n";
      } else if (auto value = typedAt<CHAIniBinEntry>(chunks, entry)) {
        // Written by length, so zero bytes inside the value are kept.
        out.write(reinterpret_cast<const char*>(value->getData()), value->getLength());
        out << "\n";
      }
      break;
    default:
      break;
  }
}

void dumpPage(std::wostream& out, const CHAPage& page, bool hex) {
  // Skips the four bytes in front of the data area.
  const BYTE* data = page.bytes() + 4;
  if (!hex) {
    for (DWORD i = 0; i < HA_DATA_AREA_SIZE; ++i) out.put(static_cast<wchar_t>(data[i]));
    return;
  }
  wchar_t text[32];
  std::swprintf(text, 32, L"page: %d             ", static_cast<int>(page.getNumber()));
  out << text;
  for (DWORD i = 0; i < HA_DATA_AREA_SIZE; ++i) {
    std::swprintf(text, 32, L" 0x%02X", static_cast<unsigned>(data[i]));
    out << text;
    // The page heading stands in for four cells, so the first row holds 12 bytes (0 to 11) and
    // later rows 16: breaks fall after bytes 11, 27, 43 and so on.
    if (i % 16 == 11) out << L"\r\n";
  }
}

}  // namespace

CCookieImpl::CCookieImpl(std::string name, WORD version, std::wstring lockPrefix)
    : CServiceImpl(std::move(name), version), m_lockPrefix(std::move(lockPrefix)) {}

CCookieImpl::~CCookieImpl() = default;

std::unique_ptr<CKAVAPI> CCookieImpl::clone() const { return std::make_unique<CCookieImpl>(*this); }

void CCookieImpl::setData(CUFDImpl* device) {
  CServiceImpl::setData(device);
  if (!device) {
    m_pShared.reset();
    return;
  }
  // A new block replaces the old one instead of changing it, so another holder of the old block
  // keeps its managers and mutex.
  auto shared = std::make_shared<Shared>();
  shared->mutex = std::make_unique<CNamedMutex>((m_lockPrefix + device->getSerial()).c_str());
  shared->pages = std::make_unique<CHAPageMgr>(*device);
  // Built on the page manager, which therefore has to exist first.
  shared->chunks = std::make_unique<CHAChunkMgr>(*shared->pages);
  m_pShared = std::move(shared);
}

// Runs `work` inside a CCookieTransaction and passes its status on. The transaction object is
// destroyed on every way out, exceptions included.
STATUS CCookieImpl::inTransaction(const Work& work) {
  if (!m_pShared) return STATUS_COMMUNICATION_FAILURE;
  try {
    CCookieTransaction transaction(*this);
    return work(*m_pShared->pages, *m_pShared->chunks);
  } catch (const CHAWrongVersionException& e) {
    VORN_LOG(LOG_ERROR, "CCookieImpl - hidden area version %d found", e.getFoundVersion());
    // A found version of 0 is reported as a communication failure; a nonzero one, say 3, as a
    // wrong version.
    return e.getFoundVersion() != 0 ? STATUS_WRONG_HIDDEN_AREA_VERSION : STATUS_COMMUNICATION_FAILURE;
  } catch (...) {
    VORN_LOG(LOG_ERROR, "CCookieImpl - the hidden area cannot be used");
    return STATUS_COMMUNICATION_FAILURE;
  }
}

namespace {

// Finds the entry like `entry` and stores `entry` over it (or anew).
STATUS writeEntry(CHAPageMgr& pages, CHAChunkMgr& chunks, CHAIniEntry& entry) {
  const DWORD type = pages.getDataPageType();
  std::unique_ptr<CHAChunk> found = chunks.find(entry, CHAChunk::HA_CHUNKID_INI, type);
  return chunks.store(found, entry, type);
}

}  // namespace

STATUS CCookieImpl::writeHiddenString(const char* section, const char* key, const char* value) {
  if (!section || !value) return STATUS_WRONG_PARAMETERS;
  return inTransaction([&](CHAPageMgr& pages, CHAChunkMgr& chunks) {
    CHAIniStrEntry entry(section, key, value);
    const STATUS status = writeEntry(pages, chunks, entry);
    // Flushes only after a successful store; otherwise the store's own status is returned.
    return status == STATUS_OK ? flush() : status;
  });
}

STATUS CCookieImpl::writeHiddenInt(const char* section, const char* key, int value) {
  if (!section) return STATUS_WRONG_PARAMETERS;
  return inTransaction([&](CHAPageMgr& pages, CHAChunkMgr& chunks) {
    CHAIniIntEntry entry(section, key, value);
    const STATUS status = writeEntry(pages, chunks, entry);
    return status == STATUS_OK ? flush() : status;
  });
}

STATUS CCookieImpl::writeHiddenBinary(const char* section, const char* key, const BYTE* data, DWORD length) {
  // Null data is accepted with length 0, which stores an empty value.
  if (!section || (!data && length != 0)) return STATUS_WRONG_PARAMETERS;
  return inTransaction([&](CHAPageMgr& pages, CHAChunkMgr& chunks) {
    CHAIniBinEntry entry(section, key, data, length);
    const STATUS status = writeEntry(pages, chunks, entry);
    return status == STATUS_OK ? flush() : status;
  });
}

STATUS CCookieImpl::readHiddenString(const char* section, const char* key, char* buffer, DWORD& size) {
  if (!section) return STATUS_WRONG_PARAMETERS;
  return inTransaction([&](CHAPageMgr& pages, CHAChunkMgr& chunks) {
    const std::unique_ptr<CHAChunk> found =
        chunks.find(CHAIniStrEntry(section, key), CHAChunk::HA_CHUNKID_INI, pages.getDataPageType());
    if (!found) return STATUS_DATA_NOT_FOUND;
    const auto& entry = static_cast<const CHAIniStrEntry&>(*found);
    // 64-bit, so that a length of 0xFFFFFFFF plus the terminator does not wrap to 0 and pass the
    // size check.
    const ULONGLONG needed = ULONGLONG{entry.getLength()} + 1;
    // Saved before `size` is overwritten with the size needed. For "abc" that is 4: a caller
    // passing 3 gets STATUS_BUFFER_TOO_SMALL and finds 4 in `size`.
    const DWORD callerSize = size;
    size = static_cast<DWORD>(needed);
    if (callerSize < needed) return STATUS_BUFFER_TOO_SMALL;
    // Tested after the size, so a null buffer with size 0 serves as a query for the size needed.
    if (!buffer) return STATUS_WRONG_PARAMETERS;
    std::memcpy(buffer, entry.getValue(), static_cast<std::size_t>(needed));
    return STATUS_OK;
  });
}

STATUS CCookieImpl::readHiddenInt(const char* section, const char* key, int& value) {
  if (!section) return STATUS_WRONG_PARAMETERS;
  return inTransaction([&](CHAPageMgr& pages, CHAChunkMgr& chunks) {
    const std::unique_ptr<CHAChunk> found =
        chunks.find(CHAIniIntEntry(section, key), CHAChunk::HA_CHUNKID_INI, pages.getDataPageType());
    // `value` is left as it was when nothing is found.
    if (!found) return STATUS_DATA_NOT_FOUND;
    value = static_cast<const CHAIniIntEntry&>(*found).getValue();
    return STATUS_OK;
  });
}

STATUS CCookieImpl::readHiddenBinary(const char* section, const char* key, BYTE* buffer, DWORD& length) {
  if (!section) return STATUS_WRONG_PARAMETERS;
  return inTransaction([&](CHAPageMgr& pages, CHAChunkMgr& chunks) {
    const std::unique_ptr<CHAChunk> found =
        chunks.find(CHAIniBinEntry(section, key), CHAChunk::HA_CHUNKID_INI, pages.getDataPageType());
    if (!found) return STATUS_DATA_NOT_FOUND;
    const auto& entry = static_cast<const CHAIniBinEntry&>(*found);
    const DWORD callerLength = length;
    // Works as for strings but without a terminator: a 10-byte value needs exactly 10.
    length = entry.getLength();
    if (callerLength < entry.getLength()) return STATUS_BUFFER_TOO_SMALL;
    // An empty value needs no buffer, so null is accepted and the copy is skipped.
    if (!buffer && entry.getLength() != 0) return STATUS_WRONG_PARAMETERS;
    if (entry.getLength() != 0) std::memcpy(buffer, entry.getData(), entry.getLength());
    return STATUS_OK;
  });
}

namespace {

// Frees every entry that matches `query`, one find at a time.
STATUS deleteEntries(CHAPageMgr& pages, CHAChunkMgr& chunks, const CHAIniEntry& query, bool& deleted) {
  const DWORD type = pages.getDataPageType();
  deleted = false;
  while (const std::unique_ptr<CHAChunk> found = chunks.find(query, CHAChunk::HA_CHUNKID_INI, type)) {
    // Turns the entry's place into an empty chunk. Once its header is written the entry no longer
    // matches, so the next find moves on, duplicates included, until none is left.
    CHAEmptyChunk space = CHAEmptyChunk::from(*found);
    const STATUS status = space.writeHeader(true);
    // Must leave the loop: an entry whose header was not rewritten could be found again without
    // end.
    if (status != STATUS_OK) return status;
    deleted = true;
  }
  // Finding nothing can also mean that the pages could not be read; checkAccess tells the two
  // cases apart.
  if (!deleted) return pages.checkAccess() != STATUS_OK ? STATUS_COMMUNICATION_FAILURE : STATUS_DATA_NOT_FOUND;
  return STATUS_OK;
}

}  // namespace

STATUS CCookieImpl::delHiddenEntry(const char* section, const char* key) {
  if (!section) return STATUS_WRONG_PARAMETERS;
  return inTransaction([&](CHAPageMgr& pages, CHAChunkMgr& chunks) {
    bool deleted = false;
    // A null key builds the same query as delHiddenSection and so frees the same entries.
    const STATUS status = deleteEntries(pages, chunks, CHAIniEntry(section, key), deleted);
    return status == STATUS_OK ? flush() : status;
  });
}

STATUS CCookieImpl::delHiddenSection(const char* section) {
  if (!section) return STATUS_WRONG_PARAMETERS;
  return inTransaction([&](CHAPageMgr& pages, CHAChunkMgr& chunks) {
    bool deleted = false;
    const STATUS status = deleteEntries(pages, chunks, CHAIniEntry(section, nullptr), deleted);
    return status == STATUS_OK ? flush() : status;
  });
}

// Call it inside a transaction: it uses m_pShared without a null check and takes no lock itself.
STATUS CCookieImpl::freeSpace(ULONGLONG& bytes) {
  CHAChunkMgr& chunks = *m_pShared->chunks;
  const CHAEmptyChunk prototype;
  // The walk starts on page 1, because page 0 is the index page.
  std::unique_ptr<CHAChunk> chunk = chunks.createChunkAt(prototype, 1, 0, 0);
  if (!chunk) return STATUS_COMMUNICATION_FAILURE;
  ULONGLONG sum = 0;
  // next() replaces `chunk` with the one after it, and null ends the walk.
  for (; chunk; chunks.next(chunk, m_pShared->pages->getDataPageType())) {
    if (chunk->get_type() == CHAChunk::HA_CHUNKID_EMPTY) sum += chunk->get_size();
  }
  // Assigned at the end, so a failed call leaves the caller's value alone.
  bytes = sum;
  return STATUS_OK;
}

STATUS CCookieImpl::getHiddenFreeSpace(ULONGLONG& bytes) {
  return inTransaction([&](CHAPageMgr&, CHAChunkMgr&) { return freeSpace(bytes); });
}

STATUS CCookieImpl::dumpHiddenEntries(LPCWSTR path, bool dumpBinary) {
  if (!usablePath(path)) return STATUS_WRONG_PARAMETERS;
  // Opened before the transaction, so an unusable path is refused without touching the drive.
  fstream_unicode_support<std::ostream> out(path, std::ios::out | std::ios::binary);
  if (!out.is_open()) return STATUS_WRONG_PARAMETERS;
  return inTransaction([&](CHAPageMgr& pages, CHAChunkMgr& chunks) {
    const CHAIniEntry everything;
    const DWORD type = pages.getDataPageType();
    for (std::unique_ptr<CHAChunk> chunk = chunks.createChunkAt(everything, 1, 0, 0); chunk; chunks.next(chunk, type)) {
      // The order matters: the type is checked, then the chunk is loaded, then matched, and what
      // passes can be cast to CHAIniEntry below.
      if (chunk->get_type() != CHAChunk::HA_CHUNKID_INI || !chunk->load() || !chunk->matches(everything)) continue;
      dumpEntry(out, chunks, static_cast<const CHAIniEntry&>(*chunk), dumpBinary);
    }
    ULONGLONG bytes = 0;
    if (freeSpace(bytes) == STATUS_OK) {
      out << "Hidden area free space = " << static_cast<int>(static_cast<DWORD>(bytes)) << " bytes.\r\n";
    }
    // The walk may also end early on a page that cannot be read, so the status comes from the page
    // manager.
    return pages.checkAccess();
  });
}

STATUS CCookieImpl::dumpHiddenPages(std::wostream& out, bool hex) {
  return inTransaction([&](CHAPageMgr& pages, CHAChunkMgr&) {
    CVendorDeviceTraits* traits = pages.getDevice().getTraits();
    const std::unique_ptr<CHAUtils> utils = traits ? traits->createHAUtils() : nullptr;
    // Without traits or utils the count is 0 and no page is written.
    const DWORD count = utils ? utils->getPageCount(pages.getDevice()) : 0;
    const int dataType = static_cast<int>(pages.getDataPageType());
    for (DWORD number = 0; number < count; ++number) {
      // Page 0 is requested as the index page, the others with the drive's data page type. A page
      // that does not come back is left out of the dump.
      const CHAPage* page = pages.getPage(static_cast<WORD>(number), number == 0 ? HA_INDEX_PAGE_TYPE : dataType);
      if (page) dumpPage(out, *page, hex);
    }
    return pages.checkAccess();
  });
}

STATUS CCookieImpl::dumpHiddenPagesToFile(LPCWSTR path, bool hex) {
  if (!usablePath(path)) return STATUS_WRONG_PARAMETERS;
  fstream_unicode_support<std::wostream> out(path, std::ios::out | std::ios::binary);
  if (!out.is_open()) return STATUS_WRONG_PARAMETERS;
  return dumpHiddenPages(out, hex);
}

// Takes the mutex itself instead of going through inTransaction, so a wrong version on the drive
// does not turn the format away.
STATUS CCookieImpl::formatHiddenArea(bool rebuild) {
  if (!m_pShared) return STATUS_COMMUNICATION_FAILURE;
  CNamedMutex& mutex = *m_pShared->mutex;
  CHAPageMgr& pages = *m_pShared->pages;
  if (mutex.acquire() != 0) return STATUS_COMMUNICATION_FAILURE;
  CVendorDeviceTraits* traits = pages.getDevice().getTraits();
  const std::unique_ptr<CHAUtils> utils = traits ? traits->createHAUtils() : nullptr;
  // Remains the answer when the device has no traits or they supply no utils.
  STATUS status = STATUS_NOT_SUPPORTED;
  if (utils) {
    // The builder writes through the manager's handle: open for the call.
    pages.getDeviceHandle().openByType(0, -1);
    // A rebuild passes on the format version that the utils report for the device; otherwise 0 is
    // passed.
    status = CHABuilder::buildBlankHA(rebuild ? utils->getFormatVersion(pages.getDevice()) : 0, pages);
    // Cached pages would still show the area as it was before the format.
    pages.dropCache();
    pages.getDeviceHandle().close();
  }
  mutex.release();
  return status;
}

STATUS CCookieImpl::flush() {
  // Merged before the flush, so that the page changes it makes are written in the same pass.
  m_pShared->chunks->mergeFree();
  return m_pShared->pages->flushAll();
}

}  // namespace vorn
