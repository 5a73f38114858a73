// One thread's message queue: posted messages, messages sent to it by other
// threads, the quit request and its timers.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "win/User.h"

namespace platform {

// Machine milliseconds from `nowMs` until `dueMs`, as a wait's time-out
// (0 when due, never INFINITE).
inline DWORD timeoutUntil(std::uint64_t dueMs, std::uint64_t nowMs) {
  constexpr std::uint64_t kLongest = INFINITE - 1;
  return dueMs > nowMs ? static_cast<DWORD>(dueMs - nowMs < kLongest ? dueMs - nowMs : kLongest) : 0;
}

// Data that a message's lParam points to, copied with the message
// (WindowMessageData).
using MessageData = std::shared_ptr<std::vector<BYTE>>;

// A message sent by another thread. The sender waits until it is Done or
// Failed; Withdrawn ones were taken back (time-out) before they ran.
struct SentMessage {
  enum class State { Pending, Running, Done, Failed, Withdrawn };

  HWND window = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  MessageData data;
  DWORD senderThreadId = 0;
  State state = State::Pending;
  LRESULT result = 0;

  bool finished() const { return state == State::Done || state == State::Failed || state == State::Withdrawn; }
};

// Which messages a GetMessageW / PeekMessageW call takes.
struct MessageFilter {
  enum class Windows { Any, ThreadOnly, These };
  Windows windows = Windows::Any;
  std::vector<HWND> these;  // the window and its descendants
  UINT first = 0;
  UINT last = 0;

  bool matches(HWND window, UINT message) const;
};

struct Timer {
  HWND window = nullptr;
  UINT_PTR id = 0;
  UINT elapseMs = 0;
  std::uint64_t dueMs = 0;
  TIMERPROC procedure = nullptr;
};

// Not thread-safe: used under the dispatcher's lock (WindowStation).
class MessageQueue {
 public:
  static constexpr std::size_t kMaxPosted = 10000;
  // A thread that has not looked at its queue for this long, and does not
  // wait for input, is hung. However fast the machine clock runs, it must
  // also have been unresponsive for kHungAfterReal of real time, so that a
  // thread merely busy for a moment on a loaded host is not taken for hung.
  static constexpr std::uint64_t kHungAfterMs = 5000;
  static constexpr std::chrono::milliseconds kHungAfterReal{250};

  MessageQueue(DWORD threadId, DWORD processId, std::uint64_t nowMs);

  DWORD threadId() const { return m_threadId; }
  DWORD processId() const { return m_processId; }

  // False when the queue is full.
  bool post(const MSG& message, MessageData data);
  void postQuit(int exitCode);
  void pushSent(std::shared_ptr<SentMessage> message);
  // Takes the oldest sent message, or null.
  std::shared_ptr<SentMessage> popSent();
  bool hasSent() const { return !m_sent.empty(); }
  // Takes a pending sent message back; false when it is no longer queued.
  bool withdraw(const std::shared_ptr<SentMessage>& message);

  // The next message for the filter, in Windows' order: posted, quit, timer;
  // false when there is none. With `remove` a posted message leaves the
  // queue (its data stays valid until the next removal) and a timer restarts
  // its period.
  bool take(const MessageFilter& filter, bool remove, std::uint64_t nowMs, MSG& out);
  bool hasMessage(const MessageFilter& filter, std::uint64_t nowMs) const;

  // QS_* bits of what is queued now, and of what arrived since the thread
  // last looked (a due timer counts as both).
  DWORD status(std::uint64_t nowMs) const;
  DWORD newStatus(std::uint64_t nowMs) const;
  // The thread looked at its queue: nothing is new any more.
  void looked(std::uint64_t nowMs);
  // The thread serves its queue without taking anything (sent messages).
  void active(std::uint64_t nowMs) {
    m_lastLookMs = nowMs;
    m_lastLookReal = std::chrono::steady_clock::now();
  }
  bool waitingForInput() const { return m_waitingForInput; }
  void setWaitingForInput(bool waiting) { m_waitingForInput = waiting; }
  bool isHung(std::uint64_t nowMs) const;

  // Replaces a timer of the same window and id.
  void setTimer(const Timer& timer);
  bool killTimer(HWND window, UINT_PTR id);
  bool hasTimer(HWND window, UINT_PTR id) const;
  // The procedure of a live timer, checked before DispatchMessageW calls it.
  bool isTimerProcedure(HWND window, UINT_PTR id, LPARAM procedure) const;
  // The earliest due time of a timer the filter takes; 0 when none.
  std::uint64_t nextTimerDue(const MessageFilter& filter) const;

  // The window is gone: drops its posted messages and timers, fails the
  // messages sent to it.
  void dropWindow(HWND window);
  // Fails and drops the pending messages that a thread sent.
  void abandonSentBy(DWORD senderThreadId);
  // Empties the queue, failing every pending sent message.
  void clear();

 private:
  struct Posted {
    MSG message;
    MessageData data;
  };

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The index of the earliest due timer that the filter takes, or kNone.
  std::size_t dueTimer(const MessageFilter& filter, std::uint64_t nowMs) const;

  DWORD m_threadId;
  DWORD m_processId;
  std::deque<Posted> m_posted;
  std::deque<std::shared_ptr<SentMessage>> m_sent;
  std::vector<Timer> m_timers;
  bool m_quit = false;
  int m_quitCode = 0;
  DWORD m_newBits = 0;
  std::uint64_t m_lastLookMs;
  std::chrono::steady_clock::time_point m_lastLookReal = std::chrono::steady_clock::now();
  bool m_waitingForInput = false;
  MessageData m_current;  // data of the message taken last
};

}  // namespace platform
