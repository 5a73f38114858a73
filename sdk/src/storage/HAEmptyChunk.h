// Free space in the hidden area's stream.
#pragma once

#include "storage/HAChunk.h"

namespace vorn {

// A chunk of type 1. As an allocation request it carries the size wanted:
// a free chunk fits when its size equals it or is at least it + 4 (so that
// the rest can become a free chunk of its own).
class CHAEmptyChunk : public CHAChunk {
 public:
  CHAEmptyChunk();
  // Same size and position as `chunk`, type 1, requesting `chunk`'s own
  // getSize().
  static CHAEmptyChunk from(const CHAChunk& chunk);

  // Type 1, and always scattered.
  STATUS writeHeader(bool flushNow) override;
  // Nothing to read: true.
  bool load() override;
  std::unique_ptr<CHAChunk> create() const override;
  DWORD getSize() const override { return m_requested; }
  // The fit test of this free chunk against the request `other`: the same
  // type, and a size equal to the request's getSize() or at least 4 more.
  bool matches(const CHAChunk& other) const override;

  void setRequestedSize(DWORD size) { m_requested = size; }

 private:
  DWORD m_requested = 0;
};

}  // namespace vorn
