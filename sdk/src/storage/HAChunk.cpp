/*
 * Implements what chunks have in common: one header word for type and size, and access to the
 * bytes through a shared position. Reading gathers the range; writing gathers it, changes the
 * bytes and scatters them into the cached pages.
 */
#include "storage/HAChunk.h"

#include "storage/HAChunkPosition.h"

namespace vorn {

// The size starts at 0: type 2 gives the header 0x20000000.
CHAChunk::CHAChunk(DWORD type) : m_header(type << 28) {}

CHAChunk::~CHAChunk() = default;

STATUS CHAChunk::writeHeader(bool flushNow) {
  BYTE* bytes = m_pPosition ? m_pPosition->gather() : nullptr;
  if (!bytes) return STATUS_COMMUNICATION_FAILURE;
  for (DWORD i = 0; i < HEADER_SIZE; ++i) bytes[i] = static_cast<BYTE>(m_header >> (8 * i));
  if (flushNow) m_pPosition->scatter();
  return STATUS_OK;
}

bool CHAChunk::load() {
  if (!m_pPosition) return false;
  // A walked chunk has only its header in range, so the range is widened to the full size before
  // gathering.
  m_pPosition->setRangeLength(get_size());
  return m_pPosition->gather() != nullptr;
}

DWORD CHAChunk::getSize() const { return HEADER_SIZE; }

BYTE* CHAChunk::getPayload() {
  if (!load()) return nullptr;
  return m_pPosition->gather() + HEADER_SIZE;
}

bool CHAChunk::compare(const CHAChunk& other) const { return get_type() == other.get_type(); }

bool CHAChunk::matches(const CHAChunk& other) const { return compare(other); }

bool CHAChunk::differs(const CHAChunk& other) const { return !compare(other); }

void CHAChunk::assign(const CHAChunk& other) {
  set_size(other.get_size());
  // Both chunks now share one position object, so moving it for one moves it for the other.
  m_pPosition = other.m_pPosition;
}

}  // namespace vorn
