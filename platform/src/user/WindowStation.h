// The machine's windows, classes and message queues, and the moves between
// them: sending, posting, serving sent messages and waiting.
//
// Lock: everything here is guarded by the dispatcher's lock, so that the
// shared wait loop (platform::waitFor) sees queue changes as they happen.
// Methods marked "lock held" expect the caller to hold it; the others take
// it themselves and call window procedures with no lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "user/MessageQueue.h"
#include "user/WindowClassTable.h"
#include "user/WindowTable.h"

namespace platform {

class WindowStation {
 public:
  static WindowStation& instance();

  std::mutex& mutex() const;
  void notifyAll() const;
  std::uint64_t nowMs() const;

  // Lock held.
  WindowTable& windows() { return m_windows; }
  WindowClassTable& classes() { return m_classes; }
  std::shared_ptr<MessageQueue> queueOf(DWORD threadId) const;
  UINT_PTR newThreadTimerId() { return m_nextThreadTimerId++; }
  // The window (and its descendants) is gone: unlinks it, drops its queued
  // messages and timers and fails the messages sent to it.
  void discard(HWND window);

  // The calling thread's queue, made on first use (its windows and queue go
  // when the thread ends).
  std::shared_ptr<MessageQueue> currentQueue();

  // Calls `procedure` as the procedure of `window` for a message that was not
  // sent by another thread.
  static LRESULT call(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Calls the window's current procedure; 0 when the window is gone.
  LRESULT callWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  struct SendOptions {
    bool wait = true;
    DWORD timeoutMs = INFINITE;
    bool serveWhileWaiting = true;
    bool abortIfHung = false;
    bool noTimeoutIfNotHung = false;
  };
  // To one window: the calling thread's is called at once, another thread's
  // gets the message queued (with its data copied). False with the last
  // error set: ERROR_INVALID_WINDOW_HANDLE (no such window, destroyed or its
  // thread ended before serving), ERROR_TIMEOUT, ERROR_INVALID_PARAMETER.
  // The time-out is machine time, and also real time up to
  // MessageQueue::kHungAfterReal, as the hung rule is.
  bool send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, const SendOptions& options, LRESULT& result);
  // To one window's queue, or as a thread message to `threadId` when
  // `window` is null. False with the last error set.
  bool post(HWND window, DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
  // The windows a broadcast reaches: top-level ones, front first.
  std::vector<HWND> broadcastTargets(bool skipCallerProcess);

  // Marks a queue as waiting for input (so not hung) for its lifetime; the
  // queue counts as active when it ends. Takes the lock.
  class WaitingForInput {
   public:
    WaitingForInput(MessageQueue& queue, bool waiting);
    ~WaitingForInput();
    WaitingForInput(const WaitingForInput&) = delete;
    WaitingForInput& operator=(const WaitingForInput&) = delete;

   private:
    MessageQueue& m_queue;
    bool m_outer = false;
  };

  // Runs the messages that other threads sent to `self` (the calling
  // thread's queue), oldest first, until none is left. True when any ran.
  bool serveSent(MessageQueue& self);
  // Blocks the calling thread until `done` (evaluated with the lock held)
  // holds, serving its sent messages meanwhile unless told not to. False on
  // time-out (machine milliseconds) or when the wait failed.
  bool wait(MessageQueue& self, const std::function<bool()>& done, DWORD timeoutMs, bool serveWhileWaiting);

  // The process the calling thread acts for: set on a WindowHostProcess's
  // thread, GetCurrentProcessId() elsewhere.
  static DWORD callerProcessId();
  static void setCallerProcessId(DWORD processId);
  // The calling thread runs a message that another thread sent.
  static bool inSentMessage();

  // Withdraws the pending messages that a thread sent and fails them, so
  // that its send returns.
  void abandonSends(DWORD senderThreadId);

  // Forgets every window and class and empties every queue; pending sends fail.
  void reset();

 private:
  WindowStation();
  void threadEnded(DWORD threadId);

  WindowTable m_windows;
  WindowClassTable m_classes;
  std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> m_queues;
  UINT_PTR m_nextThreadTimerId = 1;
};

}  // namespace platform
