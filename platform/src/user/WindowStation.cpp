/*
 * Carries window messages between threads. A send to a window of the calling thread runs its
 * procedure directly; one to another thread's window becomes a shared SentMessage in that thread's
 * queue, where serveSent runs it, and the state and result travel back through the same object
 * while the sender blocks in wait. Posted messages are only queued. The dispatcher's one mutex
 * guards windows, classes and queues and is released before a window procedure runs, since the
 * procedure may call back in here. After a change, notifyAll lets blocked threads test their
 * conditions again.
 */
#include "user/WindowStation.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "user/WindowMessageData.h"
#include "platform/Desktop.h"
#include "platform/KernelObject.h"
#include "platform/Machine.h"
#include "platform/ThreadIdentity.h"
#include "platform/Waits.h"
#include "win/Errors.h"
#include "win/Handles.h"
#include "win/Synch.h"

namespace platform {
namespace {

// 0 means not set; callerProcessId then falls back to the real process.
thread_local DWORD t_processId = 0;
thread_local bool t_inSentMessage = false;

// Calls a procedure, telling it (InSendMessage) whether another thread sent
// the message.
LRESULT invoke(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool sentByOther) {
  if (!procedure) return 0;
  // Restored on a throw too, and needed for nesting: a thread serving another's message (true)
  // that calls its own window sees false inside that call and true again after it.
  struct Restore {
    bool outer = t_inSentMessage;
    ~Restore() { t_inSentMessage = outer; }
  } restore;
  t_inSentMessage = sentByOther;
  return procedure(window, message, wParam, lParam);
}

}  // namespace

WindowStation& WindowStation::instance() {
  // Never destroyed, as the system outlives a program's exit handlers: the
  // SDK's singletons still close their windows from theirs.
  static auto* station = new WindowStation;
  return *station;
}

WindowStation::WindowStation() {
  // Both must outlive the station: threads ending at exit still come here.
  Dispatcher::instance();
  Machine::instance();
  // Needs no lock: other threads cannot reach the station until the static in instance() is
  // initialised.
  registerSystemClasses(m_classes);
}

std::mutex& WindowStation::mutex() const { return Dispatcher::instance().mutex(); }

void WindowStation::notifyAll() const { Dispatcher::instance().notifyAll(); }

std::uint64_t WindowStation::nowMs() const { return Machine::instance().clock().nowMs(); }

std::shared_ptr<MessageQueue> WindowStation::queueOf(DWORD threadId) const {
  auto it = m_queues.find(threadId);
  return it == m_queues.end() ? nullptr : it->second;
}

std::shared_ptr<MessageQueue> WindowStation::currentQueue() {
  const DWORD threadId = currentThreadId();
  {
    std::lock_guard lock(mutex());
    if (auto queue = queueOf(threadId)) return queue;
  }
  // Made between two lock scopes without a second lookup, because a thread adds only its own id.
  // The process id is taken now, so a later setCallerProcessId does not alter what the queue was
  // given.
  auto queue = std::make_shared<MessageQueue>(threadId, callerProcessId(), nowMs());
  {
    std::lock_guard lock(mutex());
    m_queues.emplace(threadId, queue);
  }
  atThreadExit([this, threadId] { threadEnded(threadId); });
  return queue;
}

void WindowStation::discard(HWND handle) {
  auto family = m_windows.withDescendants(handle);
  // Backwards, so that children go before their parents, as WindowTable::remove requires. For A
  // with children B and C, and D under B, the family is A, B, C, D and the removal runs D, C, B,
  // A.
  for (auto it = family.rbegin(); it != family.rend(); ++it) {
    auto window = m_windows.find(*it);
    --window->windowClass->windows;
    if (auto queue = queueOf(window->threadId)) {
      queue->dropWindow(*it);
      // Addressed to no window, so it does not depend on the one being removed; it gives the
      // thread's modal loop something to wake up for.
      if (window->modal) queue->post(MSG{nullptr, WM_NULL, 0, 0, 0, {}, 0}, nullptr);
    }
    m_windows.remove(*it);
  }
  notifyAll();
  Desktop::instance().noteChange();
}

LRESULT WindowStation::call(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return invoke(procedure, window, message, wParam, lParam, false);
}

LRESULT WindowStation::callWindow(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = nullptr;
  {
    std::lock_guard lock(mutex());
    auto window = m_windows.find(handle);
    if (!window) return 0;
    // Copied out under the lock and called after it is released: the mutex is not recursive, and
    // the procedure may use the station.
    procedure = window->procedure;
  }
  return call(procedure, handle, message, wParam, lParam);
}

bool WindowStation::send(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, const SendOptions& options,
                         LRESULT& result) {
  auto self = currentQueue();
  std::shared_ptr<SentMessage> sent;
  std::shared_ptr<MessageQueue> target;
  {
    std::unique_lock lock(mutex());
    auto window = m_windows.find(handle);
    if (window && window->threadId == self->threadId()) {
      const WNDPROC procedure = window->procedure;
      lock.unlock();
      result = call(procedure, handle, message, wParam, lParam);
      return true;
    }
    if (window) target = queueOf(window->threadId);
    if (!target) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    // Tested before anything is queued, so a hung receiver never sees the message.
    if (options.abortIfHung && target->isHung(nowMs())) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    MessageData data;
    if (!copyMessageData(message, wParam, lParam, data)) return false;
    sent = std::make_shared<SentMessage>();
    sent->window = handle;
    sent->message = message;
    sent->wParam = wParam;
    // Must come before the move below, which empties the local data.
    sent->lParam = dataParam(data, lParam);
    sent->data = std::move(data);
    sent->senderThreadId = self->threadId();
    // Queued under the same lock as the lookup, so the window cannot be discarded in between
    // without discard seeing this message.
    target->pushSent(sent);
  }
  notifyAll();
  // Without waiting, success means queued, and result is left untouched.
  if (!options.wait) return true;

  // However fast the machine clock runs, the receiver also gets the time-out
  // in real time, up to MessageQueue::kHungAfterReal: one that a loaded host
  // merely did not schedule for a moment is not given up on.
  const auto realStart = std::chrono::steady_clock::now();
  // Zero for INFINITE, whose wait has no deadline to extend.
  const std::chrono::milliseconds realTimeout =
      options.timeoutMs == INFINITE ? std::chrono::milliseconds(0)
                                    : std::min<std::chrono::milliseconds>(std::chrono::milliseconds(options.timeoutMs),
                                                                          MessageQueue::kHungAfterReal);
  DWORD timeoutMs = options.timeoutMs;
  for (;;) {
    wait(
        *self, [&] { return sent->finished(); }, timeoutMs, options.serveWhileWaiting);
    std::lock_guard lock(mutex());
    // The state is read again under the lock whatever wait returned, so an answer that arrives
    // right at the deadline still counts.
    if (sent->state == SentMessage::State::Done) {
      result = sent->result;
      return true;
    }
    if (sent->finished()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    // As long as the receiver is not hung, the wait is renewed for another kHungAfterMs, with no
    // limit on the renewals.
    if (options.noTimeoutIfNotHung && !target->isHung(nowMs())) {
      timeoutMs = static_cast<DWORD>(MessageQueue::kHungAfterMs);
      continue;
    }
    const auto realLeft = realTimeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - realStart);
    if (realLeft.count() > 0) {
      const double scale = Machine::instance().clock().scale();
      // Turns real time left into machine time: 200 ms at scale 10 is 2000 machine ms. At least 1,
      // since 3 ms at scale 0.1 would truncate to 0 and make this loop spin.
      timeoutMs = static_cast<DWORD>(std::max(1.0, static_cast<double>(realLeft.count()) * scale));
      continue;
    }
    // Not yet running: take it back, so that nothing reads the sender's data
    // after the sender has given up.
    if (sent->state == SentMessage::State::Pending && target->withdraw(sent))
      sent->state = SentMessage::State::Withdrawn;
    // A message already running cannot be taken back; its receiver finishes it and writes the
    // reply into the SentMessage, which its own shared pointer keeps alive.
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
}

bool WindowStation::post(HWND handle, DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  MessageData data;
  if (!copyMessageData(message, wParam, lParam, data)) return false;
  {
    std::lock_guard lock(mutex());
    std::shared_ptr<MessageQueue> target;
    if (handle) {
      auto window = m_windows.find(handle);
      if (window) target = queueOf(window->threadId);
      if (!target) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
      }
    } else {
      target = queueOf(threadId);
      if (!target) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return false;
      }
    }
    MSG posted{};
    posted.hwnd = handle;
    posted.message = message;
    posted.wParam = wParam;
    posted.lParam = dataParam(data, lParam);
    // The 64-bit clock is cut to 32 bits, so the time wraps about every 49.7 days.
    posted.time = static_cast<DWORD>(nowMs());
    if (!target->post(posted, std::move(data))) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return false;
    }
  }
  notifyAll();
  return true;
}

// The result is a snapshot: a window in it may be gone by the time the caller sends to it.
std::vector<HWND> WindowStation::broadcastTargets(bool skipCallerProcess) {
  const DWORD caller = callerProcessId();
  std::lock_guard lock(mutex());
  std::vector<HWND> targets;
  for (HWND handle : m_windows.zOrder())
    if (!skipCallerProcess || m_windows.find(handle)->processId != caller) targets.push_back(handle);
  return targets;
}

bool WindowStation::serveSent(MessageQueue& self) {
  bool any = false;
  for (;;) {
    std::shared_ptr<SentMessage> sent;
    WNDPROC procedure = nullptr;
    {
      std::lock_guard lock(mutex());
      self.active(nowMs());
      sent = self.popSent();
      if (!sent) return any;
      // Looked up again because the window may have gone since the send. The procedure is read now
      // too, so one replaced in the meantime is honoured.
      auto window = m_windows.find(sent->window);
      if (!window || window->threadId != self.threadId()) {
        sent->state = SentMessage::State::Failed;
        notifyAll();
        continue;
      }
      sent->state = SentMessage::State::Running;
      procedure = window->procedure;
    }
    // The sender learns the result, or the failure when the procedure throws.
    struct Reply {
      // Answers from its destructor: done stays false unless the procedure returned, so unwinding
      // reports Failed instead of leaving the sender blocked.
      WindowStation& station;
      SentMessage& sent;
      bool done = false;
      LRESULT result = 0;
      ~Reply() {
        {
          std::lock_guard lock(station.mutex());
          sent.result = result;
          sent.state = done ? SentMessage::State::Done : SentMessage::State::Failed;
        }
        station.notifyAll();
      }
    } reply{*this, *sent};
    // Busy while the procedure runs; declared after the reply so that the
    // sender, once answered, finds the queue's state as it was.
    WaitingForInput busy(self, false);
    reply.result = invoke(procedure, sent->window, sent->message, sent->wParam, sent->lParam, true);
    reply.done = true;
    any = true;
  }
}

WindowStation::WaitingForInput::WaitingForInput(MessageQueue& queue, bool waiting) : m_queue(queue) {
  std::lock_guard lock(instance().mutex());
  // The outer value makes these nest: wait sets true, a message served inside it sets false, and
  // the end of that message brings back true.
  m_outer = m_queue.waitingForInput();
  m_queue.setWaitingForInput(waiting);
}

WindowStation::WaitingForInput::~WaitingForInput() {
  auto& station = instance();
  std::lock_guard lock(station.mutex());
  m_queue.setWaitingForInput(m_outer);
  m_queue.active(station.nowMs());
}

bool WindowStation::wait(MessageQueue& self, const std::function<bool()>& done, DWORD timeoutMs,
                         bool serveWhileWaiting) {
  constexpr auto kNever = std::numeric_limits<std::uint64_t>::max();
  // Kept in 64 bits, so that adding the time-out does not wrap as a DWORD sum could.
  const std::uint64_t deadline = timeoutMs == INFINITE ? kNever : nowMs() + timeoutMs;
  WaitingForInput waiting(self, serveWhileWaiting);
  for (;;) {
    {
      std::lock_guard lock(mutex());
      // Tested before the deadline, so a time-out of 0 still succeeds when the condition already
      // holds.
      if (done()) return true;
    }
    // A served message may have fulfilled done, so it is tested again before blocking.
    if (serveWhileWaiting && serveSent(self)) continue;
    const std::uint64_t now = nowMs();
    if (now >= deadline) return false;
    WaitRequest request;
    request.timeoutMs = deadline == kNever ? INFINITE : timeoutUntil(deadline, now);
    // Also ends the block when a sent message arrives; otherwise two threads sending to each other
    // would both sleep until their time-outs.
    request.extraCondition = [&] { return done() || (serveWhileWaiting && self.hasSent()); };
    // Other outcomes, a time-out included, go round again, and the deadline test above decides.
    if (waitFor(request) == WAIT_FAILED) return false;
  }
}

DWORD WindowStation::callerProcessId() { return t_processId ? t_processId : GetCurrentProcessId(); }

void WindowStation::setCallerProcessId(DWORD processId) { t_processId = processId; }

bool WindowStation::inSentMessage() { return t_inSentMessage; }

void WindowStation::threadEnded(DWORD threadId) {
  {
    std::lock_guard lock(mutex());
    auto queue = queueOf(threadId);
    if (!queue) return;
    // Discarding a window takes its descendants along, so later handles of this list may already
    // be gone; hence the find.
    for (HWND handle : m_windows.ofThread(threadId))
      if (m_windows.find(handle)) discard(handle);
    queue->clear();
    m_queues.erase(threadId);
  }
  notifyAll();
}

void WindowStation::abandonSends(DWORD senderThreadId) {
  {
    std::lock_guard lock(mutex());
    // Each queue is visited, as messages are stored with their receivers and not with the sender.
    for (auto& [threadId, queue] : m_queues) queue->abandonSentBy(senderThreadId);
  }
  notifyAll();
}

void WindowStation::reset() {
  {
    std::lock_guard lock(mutex());
    // Queues are emptied but stay registered: their threads go on using them, and threadEnded
    // removes them.
    for (auto& [threadId, queue] : m_queues) queue->clear();
    m_windows.clear();
    m_classes.clear();
  }
  notifyAll();
}

}  // namespace platform
