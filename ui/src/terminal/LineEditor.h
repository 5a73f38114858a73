// The line a person types at a terminal whose own echo and line editing are
// off, so that the front end can draw it again under every new screen.
// Backspace takes a whole character, Ctrl-U the whole line, Enter (CR or
// LF) ends it; other control keys and escape sequences (arrows) are dropped.
// Not thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace ui {

class LineEditor {
 public:
  explicit LineEditor(std::size_t longest) : m_longest(longest) {}

  // The line, once `byte` ended it.
  std::optional<std::string> take(char byte);
  // What is typed so far.
  const std::string& line() const { return m_line; }

 private:
  enum class Escape { None, Started, Sequence };

  std::size_t m_longest;
  std::string m_line;
  Escape m_escape = Escape::None;
};

}  // namespace ui
