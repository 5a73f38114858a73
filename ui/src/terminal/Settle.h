// Lets the program's thread catch up before a front end reads the screen to
// act on it: what a page posts while it changes (PSM_SETWIZBUTTONS from
// PSN_SETACTIVE) is served before the answer, as a user's eyes would wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "ui/ProgramThread.h"
#include "win/User.h"

namespace ui {

// Sends WM_NULL to `window` in rounds until two rounds in a row changed
// nothing on the desktop: a sent message is served before the posted ones
// queued already, and one more posted message between rounds. At most a few
// rounds, each bounded by `timeout` (and by two seconds). Returns the
// desktop's change count that stayed quiet, for the caller to see whether
// the screen it reads afterwards is still that one; nothing when a round was
// not served within its bound (the thread is busy with what it shows, which
// may be about to change: the buttons a page posts from its activation) or
// the program ended.
std::optional<std::uint64_t> settle(HWND window, const ProgramThread& program, std::chrono::milliseconds timeout);

}  // namespace ui
