/*
 * Writes text with its NUL and, on reading, points into the chunk's gathered bytes without
 * copying.
 */
#include "storage/HAIniStrEntry.h"

#include <algorithm>
#include <cstring>

namespace vorn {

std::unique_ptr<CHAChunk> CHAIniStrEntry::create() const { return std::make_unique<CHAIniStrEntry>(); }

// The terminator counts, so a null value takes one byte and loads back as an empty string.
ULONGLONG CHAIniStrEntry::valueSize() const { return (m_value ? std::strlen(m_value) : 0) + 1; }

void CHAIniStrEntry::writeValue(BYTE* at) const {
  const std::size_t length = m_value ? std::strlen(m_value) : 0;
  std::copy_n(m_value ? m_value : "", length, at);
  at[length] = 0;
}

bool CHAIniStrEntry::readValue(const BYTE* at, std::size_t left) {
  // The search stops at the chunk's end, so unterminated text fails the load.
  const void* nul = std::memchr(at, 0, left);
  if (!nul) return false;
  m_value = reinterpret_cast<const char*>(at);
  m_length = static_cast<std::size_t>(static_cast<const BYTE*>(nul) - at);
  return true;
}

void CHAIniStrEntry::assignValue(const CHAIniEntry& other) {
  const auto& entry = static_cast<const CHAIniStrEntry&>(other);
  m_value = entry.m_value;
  m_length = entry.m_length;
}

}  // namespace vorn
