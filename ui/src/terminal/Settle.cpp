#include "terminal/Settle.h"

#include <algorithm>

#include "platform/Desktop.h"
#include "windows.h"

namespace ui {

std::optional<std::uint64_t> settle(HWND window, const ProgramThread& program, std::chrono::milliseconds timeout) {
  constexpr int kMostRounds = 12;
  // A round may be served while the thread is still busy with what came
  // before it, so only two quiet rounds in a row count.
  constexpr int kQuietRounds = 2;
  const auto bound = static_cast<UINT>(std::min<std::chrono::milliseconds::rep>(timeout.count(), 2000));
  auto& desktop = platform::Desktop::instance();
  auto seen = desktop.changes();
  int quiet = 0;
  for (int round = 0; round < kMostRounds && quiet < kQuietRounds && !program.ended(); ++round) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, bound, &result)) return std::nullopt;
    const auto now = desktop.changes();
    quiet = round > 0 && now == seen ? quiet + 1 : 0;
    seen = now;
  }
  // And the screen still for a moment, as a user's eyes take it in: a busy
  // machine may run the thread late.
  constexpr auto kStill = std::chrono::milliseconds(250);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (program.ended()) return std::nullopt;
    const auto before = desktop.changes();
    if (std::chrono::steady_clock::now() >= deadline || !desktop.waitForChange(before, kStill)) return before;
  }
}

}  // namespace ui
