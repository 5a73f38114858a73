// The front window of the desktop drawn as text: caption, header texts,
// the controls by id with their state, and the window's buttons in a row.
#pragma once

#include <string>

#include "platform/Desktop.h"

namespace ui {

// UTF-8 lines, each ending in '\n'. `busy` adds the busy cursor's line.
// `columns` fits the lines to a terminal of that width (terminal/Wrap.h);
// 0 keeps each line whole, as scripts and their waits read it.
std::string drawWindow(const platform::DesktopWindow& window, bool busy, int columns = 0);

}  // namespace ui
