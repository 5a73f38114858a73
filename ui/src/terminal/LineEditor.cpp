/*
 * Builds a line from single terminal bytes. The escape state is checked before the byte's own
 * meaning, so the letter that ends an arrow key's sequence does not land in the line.
 */
#include "terminal/LineEditor.h"

#include <utility>

namespace ui {

std::optional<std::string> LineEditor::take(char byte) {
  const auto code = static_cast<unsigned char>(byte);
  // ESC [ parameters final, or ESC and one more.
  if (m_escape == Escape::Started) {
    m_escape = byte == '[' || byte == 'O' ? Escape::Sequence : Escape::None;
    return std::nullopt;
  }
  if (m_escape == Escape::Sequence) {
    // Parameter bytes lie below 0x40 and keep the state: in ESC [ 3 ~ the 3 (0x33) is swallowed
    // and ~ (0x7E) ends the sequence.
    if (code >= 0x40 && code <= 0x7E) m_escape = Escape::None;
    return std::nullopt;
  }
  switch (code) {
    case '\r':
    case '\n':
      return std::exchange(m_line, {});
    case 0x1B:
      m_escape = Escape::Started;
      return std::nullopt;
    case 0x7F:
    case 0x08:
      // The character's continuation bytes, then its first.
      while (!m_line.empty() && (static_cast<unsigned char>(m_line.back()) & 0xC0) == 0x80) m_line.pop_back();
      if (!m_line.empty()) m_line.pop_back();
      return std::nullopt;
    case 0x15:
      m_line.clear();
      return std::nullopt;
    default:
      if (code < 0x20) return std::nullopt;
      if (m_line.size() < m_longest) m_line.push_back(byte);
      return std::nullopt;
  }
}

}  // namespace ui
