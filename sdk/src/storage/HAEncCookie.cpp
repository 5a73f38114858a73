/*
 * Holds a 63-byte token for an item that takes a page of its own; both page transfers answer
 * STATUS_NOT_SUPPORTED, so the bytes exported are those given at construction.
 */
#include "storage/HAEncCookie.h"

#include <algorithm>

#include "storage/HAChunkPosition.h"
#include "storage/HAUtils.h"

namespace vorn {

CHAEncCookie::CHAEncCookie(const BYTE* token, DWORD id) : m_id(id) {
  if (token) std::copy_n(token, TOKEN_SIZE, m_token.begin());
}

STATUS CHAEncCookie::writeHeader(bool flushNow) {
  if (flushNow && getPosition()) getPosition()->scatter();
  return STATUS_OK;
}

std::unique_ptr<CHAChunk> CHAEncCookie::create() const { return std::make_unique<CHAEncCookie>(); }

DWORD CHAEncCookie::getSize() const { return HA_DATA_AREA_SIZE; }

STATUS CHAEncCookie::readWholePage(CHAPageMgr&, WORD) { return STATUS_NOT_SUPPORTED; }

STATUS CHAEncCookie::writeWholePage(CHAPageMgr&, WORD, bool) { return STATUS_NOT_SUPPORTED; }

CHAEncCookie::Export CHAEncCookie::exportToken() const {
  // Starts as 64 zero bytes; the copy fills 63, which leaves the last one as terminator.
  Export bytes{};
  std::copy(m_token.begin(), m_token.end(), bytes.begin());
  return bytes;
}

}  // namespace vorn
