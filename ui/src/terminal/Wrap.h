// Lines fitted to a terminal's width as a person reads them: broken at
// spaces, or between wide (East Asian) characters, never inside a UTF-8
// sequence or a wide character, each further line under the first's text.
#pragma once

#include <string>
#include <string_view>

namespace ui {

// Columns a UTF-8 text takes on a terminal: wide characters 2, combining
// marks 0, everything else 1 (bytes of a broken sequence count 1 each).
int displayWidth(std::string_view text);

// `text` (one line, UTF-8) after `lead`, its further lines after `indent`,
// each line ending in '\n' and at most `columns` wide. `columns` 0, or too
// few to leave 8 for the text, keeps the line whole.
std::string wrapLine(std::string_view lead, std::string_view indent, std::string_view text, int columns);

}  // namespace ui
