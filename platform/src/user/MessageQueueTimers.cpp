// SetTimer and KillTimer: timers live in their thread's queue and come as
// WM_TIMER on the machine's clock.
#include <algorithm>
#include <mutex>

#include "user/WindowStation.h"
#include "win/Errors.h"
#include "win/User.h"

using platform::WindowStation;

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  auto& station = WindowStation::instance();
  auto self = station.currentQueue();
  platform::Timer timer;
  timer.window = hWnd;
  // Too short or too long periods are adjusted to the nearest limit, not refused.
  timer.elapseMs = std::clamp(uElapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  timer.procedure = lpTimerFunc;
  std::lock_guard lock(station.mutex());
  if (hWnd) {
    auto window = station.windows().find(hWnd);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (window->threadId != self->threadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    timer.id = nIDEvent;
  } else {
    // Without a window, an id is kept only if it names a live thread timer, which is then
    // replaced; otherwise a new id is issued.
    timer.id = (nIDEvent && self->hasTimer(nullptr, nIDEvent)) ? nIDEvent : station.newThreadTimerId();
  }
  timer.dueMs = station.nowMs() + timer.elapseMs;
  self->setTimer(timer);
  // Zero would read as failure, so a window timer with id 0 returns 1 while it stays stored under
  // 0.
  return hWnd && timer.id == 0 ? 1 : timer.id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  auto& station = WindowStation::instance();
  auto self = station.currentQueue();
  std::lock_guard lock(station.mutex());
  auto queue = self;
  if (hWnd) {
    auto window = station.windows().find(hWnd);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // A window's timers live in the queue of the thread that owns it, which need not be the
    // caller's. Thread timers are looked for in the caller's own queue.
    queue = station.queueOf(window->threadId);
  }
  if (!queue || !queue->killTimer(hWnd, uIDEvent)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
