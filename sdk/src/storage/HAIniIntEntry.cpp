/*
 * Stores the integer as four bytes, lowest first, whatever the host's byte order.
 */
#include "storage/HAIniIntEntry.h"

namespace vorn {

std::unique_ptr<CHAChunk> CHAIniIntEntry::create() const { return std::make_unique<CHAIniIntEntry>(); }

void CHAIniIntEntry::writeValue(BYTE* at) const {
  // Shifting an unsigned copy gives negative numbers a defined byte pattern: -2 becomes FE FF FF
  // FF.
  const auto value = static_cast<DWORD>(m_value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

bool CHAIniIntEntry::readValue(const BYTE* at, std::size_t left) {
  // Surplus bytes after the fourth are accepted and ignored.
  if (left < 4) return false;
  m_value = static_cast<int>(static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 |
                             static_cast<DWORD>(at[2]) << 16 | static_cast<DWORD>(at[3]) << 24);
  return true;
}

void CHAIniIntEntry::assignValue(const CHAIniEntry& other) {
  m_value = static_cast<const CHAIniIntEntry&>(other).m_value;
}

}  // namespace vorn
