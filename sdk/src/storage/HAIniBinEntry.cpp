/*
 * Stores a byte string behind its length; reading only points into the chunk's gathered bytes, so
 * the data is usable no longer than they are.
 */
#include "storage/HAIniBinEntry.h"

#include <algorithm>

namespace vorn {

std::unique_ptr<CHAChunk> CHAIniBinEntry::create() const { return std::make_unique<CHAIniBinEntry>(); }

void CHAIniBinEntry::writeValue(BYTE* at) const {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(m_length >> (8 * i));
  if (m_length) std::copy_n(m_data, m_length, at + 4);
}

bool CHAIniBinEntry::readValue(const BYTE* at, std::size_t left) {
  if (left < 4) return false;
  const DWORD length = static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 |
                       static_cast<DWORD>(at[2]) << 16 | static_cast<DWORD>(at[3]) << 24;
  // Subtracting from left, already known to be at least 4, cannot wrap as length + 4 could; with
  // left 10 the longest value is 6 bytes.
  if (length > left - 4) return false;
  m_data = at + 4;
  m_length = length;
  return true;
}

void CHAIniBinEntry::assignValue(const CHAIniEntry& other) {
  const auto& entry = static_cast<const CHAIniBinEntry&>(other);
  m_data = entry.m_data;
  m_length = entry.m_length;
}

}  // namespace vorn
