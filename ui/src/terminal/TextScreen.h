// The front window of the desktop drawn as text: caption, header texts,
// the controls by id with their state, and the window's buttons in a row.
#pragma once

#include <string>

#include "platform/Desktop.h"

namespace ui {

// UTF-8 lines, each ending in '\n'. `busy` adds the busy cursor's line.
std::string drawWindow(const platform::DesktopWindow& window, bool busy);

}  // namespace ui
