// Posting, sending, taking and dispatching messages, and the waits on a
// thread's queue.
#include <algorithm>
#include <limits>
#include <mutex>

#include "user/RemoteWindows.h"
#include "user/WindowStation.h"
#include "platform/ThreadIdentity.h"
#include "platform/Waits.h"
#include "win/Errors.h"
#include "win/Synch.h"
#include "win/User.h"

using platform::MessageFilter;
using platform::MessageQueue;
using platform::WindowStation;

namespace {

// The filter of a GetMessageW / PeekMessageW call; false with the last error
// set for a window that is not the calling thread's.
bool makeFilter(WindowStation& station, const MessageQueue& self, HWND window, UINT first, UINT last,
                MessageFilter& filter) {
  filter.first = first;
  filter.last = last;
  // The window mode stays at its default, Any, so a null window takes both thread messages and
  // those of the thread's windows.
  if (!window) return true;
  // The handle value -1 asks for messages posted to the thread itself, those without a window.
  if (window == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
    filter.windows = MessageFilter::Windows::ThreadOnly;
    return true;
  }
  std::lock_guard lock(station.mutex());
  auto record = station.windows().find(window);
  if (!record || record->threadId != self.threadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  filter.windows = MessageFilter::Windows::These;
  // The descendants are copied once here. GetMessageW keeps this list through its whole wait, so a
  // child created meanwhile is not part of the filter.
  filter.these = station.windows().withDescendants(window);
  return true;
}

// Sends to one window or, for HWND_BROADCAST, to every top-level window.
bool sendTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam, const WindowStation::SendOptions& options,
            LRESULT& result) {
  auto& station = WindowStation::instance();
  if (window != HWND_BROADCAST) return station.send(window, message, wParam, lParam, options, result);
  // Single failures and results are dropped: a broadcast succeeds even if no target accepted the
  // message.
  for (HWND target : station.broadcastTargets(false)) {
    LRESULT ignored = 0;
    station.send(target, message, wParam, lParam, options, ignored);
  }
  result = TRUE;
  return true;
}

}  // namespace

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // isAlias only compares the handle with a lower bound, so the broadcast value is excluded by
  // name to keep it on the local path.
  if (platform::RemoteWindows::isAlias(hWnd) && hWnd != HWND_BROADCAST)
    return platform::RemoteWindows::instance().post(hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
  auto& station = WindowStation::instance();
  if (hWnd == HWND_BROADCAST) {
    for (HWND target : station.broadcastTargets(false)) station.post(target, 0, Msg, wParam, lParam);
    return TRUE;
  }
  // Without a window the message goes to the calling thread's own queue. With one, the thread id
  // is passed as 0 and the window determines the target.
  const DWORD threadId = hWnd ? 0 : station.currentQueue()->threadId();
  return station.post(hWnd, threadId, Msg, wParam, lParam) ? TRUE : FALSE;
}

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return WindowStation::instance().post(nullptr, idThread, Msg, wParam, lParam) ? TRUE : FALSE;
}

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // Another process's window: bounded, so that it cannot hold the sender.
  constexpr UINT kRemoteSendMs = 30000;
  if (platform::RemoteWindows::isAlias(hWnd) && hWnd != HWND_BROADCAST)
    return platform::RemoteWindows::instance().send(hWnd, Msg, wParam, lParam, SMTO_NORMAL, kRemoteSendMs, result)
               ? result
               : 0;
  // A failed send and a window procedure that returned 0 look the same to the caller;
  // SendMessageTimeoutW tells them apart.
  return sendTo(hWnd, Msg, wParam, lParam, WindowStation::SendOptions{}, result) ? result : 0;
}

LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                            PDWORD_PTR lpdwResult) {
  if (platform::RemoteWindows::isAlias(hWnd) && hWnd != HWND_BROADCAST) {
    LRESULT result = 0;
    if (!platform::RemoteWindows::instance().send(hWnd, Msg, wParam, lParam, fuFlags, uTimeout, result)) return 0;
    // Written only after success, so the caller's variable keeps its value when the send fails.
    if (lpdwResult) *lpdwResult = static_cast<DWORD_PTR>(result);
    return TRUE;
  }
  WindowStation::SendOptions options;
  options.timeoutMs = uTimeout;
  // SMTO_BLOCK turns off the serving of incoming sent messages while this thread waits for its
  // answer.
  options.serveWhileWaiting = !(fuFlags & SMTO_BLOCK);
  options.abortIfHung = fuFlags & SMTO_ABORTIFHUNG;
  options.noTimeoutIfNotHung = fuFlags & SMTO_NOTIMEOUTIFNOTHUNG;
  LRESULT result = 0;
  if (!sendTo(hWnd, Msg, wParam, lParam, options, result)) return 0;
  if (lpdwResult) *lpdwResult = static_cast<DWORD_PTR>(result);
  return TRUE;
}

BOOL SendNotifyMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  WindowStation::SendOptions options;
  options.wait = false;
  LRESULT ignored = 0;
  return sendTo(hWnd, Msg, wParam, lParam, options, ignored) ? TRUE : FALSE;
}

BOOL InSendMessage() { return WindowStation::inSentMessage() ? TRUE : FALSE; }

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto& station = WindowStation::instance();
  auto self = station.currentQueue();
  MessageFilter filter;
  if (!makeFilter(station, *self, hWnd, wMsgFilterMin, wMsgFilterMax, filter)) return -1;
  // isHung does not report a queue that waits for input, so the marker is held for the whole loop,
  // however long it stays idle.
  WindowStation::WaitingForInput waiting(*self, true);
  for (;;) {
    // Sent messages come first on every pass, and before the station lock is taken for the look at
    // the queue.
    station.serveSent(*self);
    DWORD timeoutMs = INFINITE;
    {
      std::lock_guard lock(station.mutex());
      const auto now = station.nowMs();
      // take fills the caller's message under the lock. WM_QUIT gives FALSE whether it came from
      // the quit flag or was posted as an ordinary message.
      if (self->take(filter, true, now, *lpMsg)) return lpMsg->message == WM_QUIT ? FALSE : TRUE;
      // Nobody signals the queue when a timer falls due, so the wait has to end by itself: with a
      // timer due at 1500 and the clock at 1200 it lasts at most 300 ms.
      if (const auto due = self->nextTimerDue(filter)) timeoutMs = platform::timeoutUntil(due, now);
    }
    // The outcome of the wait is not examined. The next pass serves sent messages and lets take
    // decide, so waking without a matching message just leads to another wait.
    station.wait(
        *self, [&] { return self->hasMessage(filter, station.nowMs()); }, timeoutMs, true);
  }
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& station = WindowStation::instance();
  auto self = station.currentQueue();
  MessageFilter filter;
  if (!makeFilter(station, *self, hWnd, wMsgFilterMin, wMsgFilterMax, filter)) return FALSE;
  // Sent messages are served even when the peek then finds nothing to return.
  station.serveSent(*self);
  std::lock_guard lock(station.mutex());
  return self->take(filter, (wRemoveMsg & PM_REMOVE) != 0, station.nowMs(), *lpMsg) ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* lpMsg) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& station = WindowStation::instance();
  TIMERPROC timer = nullptr;
  WNDPROC procedure = nullptr;
  {
    std::lock_guard lock(station.mutex());
    auto self = station.queueOf(platform::currentThreadId());
    // The lParam is called as a function only if a live timer of this thread has the same window,
    // id and procedure. A WM_TIMER whose timer was killed, or that carries some other address,
    // goes to the window procedure like any other message.
    if (lpMsg->message == WM_TIMER && self && self->isTimerProcedure(lpMsg->hwnd, lpMsg->wParam, lpMsg->lParam)) {
      timer = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
    } else {
      // A thread message has no window procedure to run, so it is ignored without setting an
      // error.
      if (!lpMsg->hwnd) return 0;
      auto window = station.windows().find(lpMsg->hwnd);
      if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
      if (window->threadId != platform::currentThreadId()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return 0;
      }
      // The procedure is copied under the lock and called after its release, because it may call
      // back into functions here that take the same lock.
      procedure = window->procedure;
    }
  }
  if (timer) {
    timer(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, static_cast<DWORD>(station.nowMs()));
    return 0;
  }
  return WindowStation::call(procedure, lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

void PostQuitMessage(int nExitCode) {
  auto& station = WindowStation::instance();
  auto self = station.currentQueue();
  {
    std::lock_guard lock(station.mutex());
    self->postQuit(nExitCode);
  }
  // The notification follows the unlock, so a thread it wakes does not run straight into the held
  // lock.
  station.notifyAll();
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask) {
  return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask, fWaitAll ? MWMO_WAITALL : 0);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds, DWORD dwWakeMask,
                                  DWORD dwFlags) {
  // The limit is one handle below MAXIMUM_WAIT_OBJECTS because the result nCount is reserved for
  // the message queue.
  if (nCount >= MAXIMUM_WAIT_OBJECTS || (dwFlags & ~(MWMO_WAITALL | MWMO_ALERTABLE | MWMO_INPUTAVAILABLE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  auto& station = WindowStation::instance();
  auto self = station.currentQueue();
  WindowStation::WaitingForInput waiting(*self, true);
  constexpr auto kNever = std::numeric_limits<std::uint64_t>::max();
  // The deadline is fixed once, so passes that end early on a timer do not lengthen the total
  // wait.
  const std::uint64_t deadline = dwMilliseconds == INFINITE ? kNever : station.nowMs() + dwMilliseconds;
  const bool anyInput = dwFlags & MWMO_INPUTAVAILABLE;
  for (;;) {
    const auto now = station.nowMs();
    DWORD timeoutMs = deadline == kNever ? INFINITE : platform::timeoutUntil(deadline, now);
    // Timers shorten the wait only if the caller wants to be woken by them; otherwise their due
    // times are left out.
    if (dwWakeMask & QS_TIMER) {
      std::lock_guard lock(station.mutex());
      if (const auto due = self->nextTimerDue(MessageFilter{}))
        timeoutMs = std::min(timeoutMs, platform::timeoutUntil(due, now));
    }
    platform::WaitRequest request;
    request.handles = pHandles;
    request.count = nCount;
    request.waitAll = dwFlags & MWMO_WAITALL;
    request.timeoutMs = timeoutMs;
    request.alertable = dwFlags & MWMO_ALERTABLE;
    request.extraCondition = [&] {
      const auto at = station.nowMs();
      // With MWMO_INPUTAVAILABLE whatever is still queued satisfies the wait. Without it only what
      // arrived since the last look does, so a message that was peeked at and left in the queue
      // does not wake the thread again.
      return ((anyInput ? self->status(at) : self->newStatus(at)) & dwWakeMask) != 0;
    };
    const DWORD result = platform::waitFor(request);
    // A time-out before the deadline means a timer's due time cut the wait short. With a deadline
    // of 5000 and a timer due at 1200, the wait ends near 1200 and the next pass finds QS_TIMER
    // set.
    if (result == WAIT_TIMEOUT && station.nowMs() < deadline) continue;
    return result;
  }
}
