/*
 * Lets one class act as both free space and a request for it: the header holds the actual size, a
 * separate field the wanted one.
 */
#include "storage/HAEmptyChunk.h"

namespace vorn {

CHAEmptyChunk::CHAEmptyChunk() : CHAChunk(HA_CHUNKID_EMPTY) {}

CHAEmptyChunk CHAEmptyChunk::from(const CHAChunk& chunk) {
  CHAEmptyChunk empty;
  empty.assign(chunk);
  empty.m_requested = chunk.getSize();
  return empty;
}

STATUS CHAEmptyChunk::writeHeader(bool) {
  // The header may have been read from old payload, so the type is set again.
  set_type(HA_CHUNKID_EMPTY);
  return CHAChunk::writeHeader(true);
}

// Free space has no payload worth gathering, so a walk need not read it.
bool CHAEmptyChunk::load() { return true; }

std::unique_ptr<CHAChunk> CHAEmptyChunk::create() const { return std::make_unique<CHAEmptyChunk>(); }

bool CHAEmptyChunk::matches(const CHAChunk& other) const {
  // Widened to 64 bits so that adding the header size cannot wrap.
  const ULONGLONG wanted = other.getSize();
  return compare(other) && (get_size() == wanted || get_size() >= wanted + HEADER_SIZE);
}

}  // namespace vorn
