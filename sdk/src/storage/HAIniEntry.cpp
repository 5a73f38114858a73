/*
 * Lays an entry out in its chunk's gathered bytes, reads it back and matches it against queries.
 * The base class handles header, value type and names, while derived classes add the value through
 * valueSize, writeValue and readValue. Writing and loading both set the position's range length
 * before they gather. After a load the names point into those gathered bytes, and compare works on
 * them directly.
 */
#include "storage/HAIniEntry.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "storage/HAChunkPosition.h"

namespace vorn {

namespace {

// Value type, two NULs.
constexpr ULONGLONG FIXED_PAYLOAD = 3;

bool sameText(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// The NUL-terminated text at `at` within `left` bytes; its length, or
// nothing without a NUL.
const char* textWithin(const BYTE* at, std::size_t left, std::size_t& length) {
  const void* nul = std::memchr(at, 0, left);
  if (!nul) return nullptr;
  length = static_cast<std::size_t>(static_cast<const BYTE*>(nul) - at);
  return reinterpret_cast<const char*>(at);
}

}  // namespace

CHAIniEntry::CHAIniEntry() : CHAChunk(HA_CHUNKID_INI) {}

CHAIniEntry::CHAIniEntry(const char* section, const char* key, BYTE valueType)
    : CHAChunk(HA_CHUNKID_INI), m_section(section), m_key(key), m_valueType(valueType) {}

ULONGLONG CHAIniEntry::namesSize() const {
  return (m_section ? std::strlen(m_section) : 0) + (m_key ? std::strlen(m_key) : 0);
}

DWORD CHAIniEntry::getSize() const {
  // Summed in 64 bits so that a huge value saturates instead of wrapping to a small size that
  // writeHeader would accept. Section "A", key "B" and an integer give 4 + 3 + 2 + 4 = 13.
  const ULONGLONG size = HEADER_SIZE + FIXED_PAYLOAD + namesSize() + valueSize();
  return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(size);
}

STATUS CHAIniEntry::writeHeader(bool flushNow) {
  set_type(HA_CHUNKID_INI);
  CHAChunkPosition* position = getPosition();
  const DWORD size = getSize();
  // A chunk longer than the entry is accepted; the bytes after the value stay as gathered.
  if (!position || size > get_size()) return STATUS_COMMUNICATION_FAILURE;
  position->setRangeLength(get_size());
  BYTE* bytes = position->gather();
  if (!bytes) return STATUS_COMMUNICATION_FAILURE;
  const DWORD header = getHeader();
  for (DWORD i = 0; i < HEADER_SIZE; ++i) bytes[i] = static_cast<BYTE>(header >> (8 * i));
  BYTE* at = bytes + HEADER_SIZE;
  *at++ = ownValueType();
  for (const char* name : {m_section, m_key}) {
    const std::size_t length = name ? std::strlen(name) : 0;
    // A null name is written as a lone NUL, so load finds its terminator and returns it as an
    // empty string, not null.
    std::copy_n(name ? name : "", length, at);
    at += length;
    *at++ = 0;
  }
  writeValue(at);
  if (flushNow) position->scatter();
  return STATUS_OK;
}

bool CHAIniEntry::load() {
  // Names of an earlier load are not kept past a failed one.
  m_section = m_key = nullptr;
  CHAChunkPosition* position = getPosition();
  // At least 7 bytes are needed, which keeps the subtractions from left below from going under
  // zero.
  if (!position || get_size() < HEADER_SIZE + FIXED_PAYLOAD) return false;
  position->setRangeLength(get_size());
  const BYTE* bytes = position->gather();
  if (!bytes) return false;
  const BYTE* at = bytes + HEADER_SIZE;
  std::size_t left = get_size() - HEADER_SIZE;
  const BYTE valueType = *at++;
  --left;
  std::size_t sectionLength = 0, keyLength = 0;
  const char* section = textWithin(at, left, sectionLength);
  if (!section) return false;
  at += sectionLength + 1;
  left -= sectionLength + 1;
  const char* key = textWithin(at, left, keyLength);
  if (!key) return false;
  at += keyLength + 1;
  left -= keyLength + 1;
  // An entry of another value type still loads its names and type; its value is left unread.
  if (valueType == ownValueType() && valueType != VALUE_ANY && !readValue(at, left)) return false;
  m_valueType = valueType;
  m_section = section;
  m_key = key;
  return true;
}

std::unique_ptr<CHAChunk> CHAIniEntry::create() const { return std::make_unique<CHAIniEntry>(); }

BYTE* CHAIniEntry::getPayload() {
  if (!load()) return nullptr;
  BYTE* bytes = getPosition()->gather();
  // Section "Net" and key "Id" put the value at 4 + 3 + 3 + 2 = 12. A successful load guarantees
  // that both names are set.
  return bytes + HEADER_SIZE + FIXED_PAYLOAD + std::strlen(m_section) + std::strlen(m_key);
}

bool CHAIniEntry::compare(const CHAChunk& other) const {
  const CHAIniEntry* query = other.asIniEntry();
  if (!query) return CHAChunk::compare(other);
  const bool anyType = m_valueType == VALUE_ANY || query->m_valueType == VALUE_ANY;
  if ((!query->m_section || !m_section) && anyType) return get_type() == query->get_type();
  if ((!query->m_key || !m_key) && anyType)
    return m_section && query->m_section && sameText(m_section, query->m_section);
  // A query with a concrete type must carry both names: type 1 with only a section matches no
  // stored entry of types 1 to 3.
  if (!m_section || !m_key || !query->m_section || !query->m_key) return false;
  return sameText(m_key, query->m_key) && sameText(m_section, query->m_section) &&
         (m_valueType == query->m_valueType || anyType);
}

bool CHAIniEntry::matches(const CHAChunk& other) const { return compare(other); }

bool CHAIniEntry::differs(const CHAChunk& other) const { return !compare(other); }

void CHAIniEntry::assign(const CHAChunk& other) {
  CHAChunk::assign(other);
  const CHAIniEntry* entry = other.asIniEntry();
  // The classes must be identical because assignValue downcasts without a check; otherwise only
  // the base chunk's part is taken over.
  if (!entry || typeid(*entry) != typeid(*this)) return;
  m_section = entry->m_section;
  m_key = entry->m_key;
  m_valueType = entry->m_valueType;
  assignValue(*entry);
}

}  // namespace vorn
