/*
 * Holds a code page as lookup tables, one set from bytes to characters and one from characters
 * back to bytes. A builder marks the lead and trail bytes and adds the mappings; decoding and
 * encoding then only read the tables. The two directions are stored separately, so several byte
 * sequences can decode to one character while a single sequence is chosen for writing it.
 */
#include "text/CodePagesTable.h"

namespace platform::codepages {

TableCodePage::TableCodePage(char32_t replacement) : m_replacement(replacement), m_bytes(0x10000, 0) {
  m_single.fill(kNone);
}

// U+0000 is not recorded for encoding, since 0 there means no bytes; encode() handles it itself. A
// later call for the same character replaces the earlier byte.
void TableCodePage::mapSingle(unsigned char byte, char16_t unit) {
  m_single[byte] = unit;
  if (unit != 0) m_bytes[unit] = byte;
}

void TableCodePage::setLeadBytes(unsigned char first, unsigned char last) {
  // The counter is wider than a byte, so a range ending at 0xFF terminates.
  for (unsigned b = first; b <= last; ++b) m_lead[b] = true;
}

void TableCodePage::setTrailBytes(unsigned char first, unsigned char last) {
  for (unsigned b = first; b <= last; ++b) m_trail[b] = true;
}

void TableCodePage::mapPair(unsigned char lead, unsigned char trail, char16_t unit) {
  // Allocated with the first pair, so single-byte pages do not carry the table.
  if (m_pairs.empty()) m_pairs.assign(0x10000, 0);
  m_pairs[lead << 8 | trail] = unit;
  if (m_bytes[unit] == 0) m_bytes[unit] = static_cast<std::uint16_t>(lead << 8 | trail);
}

void TableCodePage::preferEncoding(char16_t unit, unsigned char lead, unsigned char trail) {
  m_bytes[unit] = static_cast<std::uint16_t>(lead << 8 | trail);
}

char16_t TableCodePage::lookup(unsigned char lead, unsigned char trail) const {
  if (!m_lead[lead]) return m_single[lead] == kNone ? 0 : m_single[lead];
  return m_pairs.empty() ? 0 : m_pairs[lead << 8 | trail];
}

CodePage::Decoded TableCodePage::decode(std::string_view in) const {
  const auto lead = static_cast<unsigned char>(in[0]);
  if (!m_lead[lead]) {
    // Tests the marker instead of calling lookup(), whose 0 could mean either an unmapped byte or
    // the valid character U+0000.
    if (m_single[lead] == kNone) return {1, m_replacement, false};
    return {1, m_single[lead], true};
  }
  if (in.size() < 2) return {1, m_replacement, false};
  const auto trail = static_cast<unsigned char>(in[1]);
  if (const char16_t unit = lookup(lead, trail)) return {2, unit, true};
  // An unmapped pair: a byte that cannot be a trail byte (a control, a digit,
  // most punctuation) is left to stand for itself.
  return {m_trail[trail] ? 2u : 1u, m_replacement, false};
}

std::size_t TableCodePage::encode(char32_t codePoint, char* out) const {
  if (codePoint == 0) {
    out[0] = 0;
    return 1;
  }
  // The size check comes first because code points above 0xFFFF lie outside the table.
  if (codePoint >= m_bytes.size() || m_bytes[codePoint] == 0) return 0;
  const std::uint16_t bytes = m_bytes[codePoint];
  if (bytes < 0x100) {
    out[0] = static_cast<char>(bytes);
    return 1;
  }
  // The lead byte goes out first: 0x82A0 is written as 82 A0.
  out[0] = static_cast<char>(bytes >> 8);
  out[1] = static_cast<char>(bytes & 0xFF);
  return 2;
}

}  // namespace platform::codepages
