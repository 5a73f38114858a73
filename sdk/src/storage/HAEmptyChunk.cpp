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
  set_type(HA_CHUNKID_EMPTY);
  return CHAChunk::writeHeader(true);
}

bool CHAEmptyChunk::load() { return true; }

std::unique_ptr<CHAChunk> CHAEmptyChunk::create() const { return std::make_unique<CHAEmptyChunk>(); }

bool CHAEmptyChunk::matches(const CHAChunk& other) const {
  return compare(other) && (other.get_size() == m_requested || other.get_size() >= m_requested + 4ull);
}

}  // namespace vorn
