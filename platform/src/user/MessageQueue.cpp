/*
 * Keeps one thread's pending work in three containers (posted messages, sent messages, timers)
 * plus a quit flag, and hands it out on demand. Posting and sending append and record wake bits;
 * take looks through posted messages, then the quit flag, then the timers, while sent messages
 * leave only through popSent or withdraw. Timers are never queued as messages: one is turned into
 * WM_TIMER when a look finds it due. A SentMessage is shared with its sender, so setting its state
 * to Failed is how the removal paths tell the sender that no result will come.
 */
#include "user/MessageQueue.h"

#include <algorithm>

namespace platform {
namespace {

constexpr DWORD kPostedBits = QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;

// Fails and erases the pending sent messages that `drop` picks.
template <class Predicate>
void failSent(std::deque<std::shared_ptr<SentMessage>>& sent, Predicate drop) {
  for (auto it = sent.begin(); it != sent.end();) {
    if (drop(**it)) {
      (*it)->state = SentMessage::State::Failed;
      // erase returns the element after the removed one, so the iterator advances by itself only
      // in the other branch.
      it = sent.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

bool MessageFilter::matches(HWND window, UINT message) const {
  // Both bounds zero means no range at all. Otherwise the range is inclusive: first and last both
  // 0x0400 take just that message.
  if (first != 0 || last != 0) {
    if (message < first || message > last) return false;
  }
  switch (windows) {
    case Windows::Any:
      return true;
    case Windows::ThreadOnly:
      return window == nullptr;
    case Windows::These:
      return std::find(these.begin(), these.end(), window) != these.end();
  }
  return false;
}

MessageQueue::MessageQueue(DWORD threadId, DWORD processId, std::uint64_t nowMs)
    : m_threadId(threadId), m_processId(processId), m_lastLookMs(nowMs) {}

bool MessageQueue::post(const MSG& message, MessageData data) {
  // The 10000th message still fits and the next one is refused, leaving the queue and its new bits
  // unchanged.
  if (m_posted.size() >= kMaxPosted) return false;
  m_posted.push_back({message, std::move(data)});
  m_newBits |= kPostedBits;
  return true;
}

void MessageQueue::postQuit(int exitCode) {
  // Quit is a flag, not a queued entry, so a full queue cannot refuse it, and a second request
  // before the first is taken just replaces the exit code.
  m_quit = true;
  m_quitCode = exitCode;
  m_newBits |= kPostedBits;
}

void MessageQueue::pushSent(std::shared_ptr<SentMessage> message) {
  m_sent.push_back(std::move(message));
  m_newBits |= QS_SENDMESSAGE;
}

std::shared_ptr<SentMessage> MessageQueue::popSent() {
  if (m_sent.empty()) return nullptr;
  auto message = std::move(m_sent.front());
  m_sent.pop_front();
  return message;
}

bool MessageQueue::withdraw(const std::shared_ptr<SentMessage>& message) {
  // Compares pointers, not contents. A message that popSent has already handed out is not found,
  // so one that is being run cannot be withdrawn.
  auto it = std::find(m_sent.begin(), m_sent.end(), message);
  if (it == m_sent.end()) return false;
  m_sent.erase(it);
  return true;
}

std::size_t MessageQueue::dueTimer(const MessageFilter& filter, std::uint64_t nowMs) const {
  std::size_t due = kNone;
  for (std::size_t i = 0; i < m_timers.size(); ++i) {
    const Timer& timer = m_timers[i];
    // The strict comparison keeps the first stored timer when two are due at the same time.
    if (timer.dueMs <= nowMs && filter.matches(timer.window, WM_TIMER) &&
        (due == kNone || timer.dueMs < m_timers[due].dueMs))
      due = i;
  }
  return due;
}

bool MessageQueue::take(const MessageFilter& filter, bool remove, std::uint64_t nowMs, MSG& out) {
  // The new bits are cleared even when nothing matches or the message stays queued.
  looked(nowMs);
  for (auto it = m_posted.begin(); it != m_posted.end(); ++it) {
    // Skipped messages keep their place, so a narrow filter does not reorder the rest.
    if (!filter.matches(it->message.hwnd, it->message.message)) continue;
    out = it->message;
    if (remove) {
      // Replacing m_current releases the data of the message removed before this one; until then
      // that message's lParam still points to live memory. The move must come before the erase,
      // which destroys the entry.
      m_current = std::move(it->data);
      m_posted.erase(it);
    }
    return true;
  }
  // The filter is not consulted here: quit is delivered once no posted message matches, even if
  // others remain queued.
  if (m_quit) {
    out = MSG{};
    out.message = WM_QUIT;
    // Going through LONG_PTR keeps the sign, so an exit code of -1 reads back as -1.
    out.wParam = static_cast<WPARAM>(static_cast<LONG_PTR>(m_quitCode));
    out.time = static_cast<DWORD>(nowMs);
    if (remove) m_quit = false;
    return true;
  }
  if (const std::size_t due = dueTimer(filter, nowMs); due != kNone) {
    Timer& timer = m_timers[due];
    out = MSG{};
    out.hwnd = timer.window;
    out.message = WM_TIMER;
    out.wParam = timer.id;
    out.lParam = reinterpret_cast<LPARAM>(timer.procedure);
    out.time = static_cast<DWORD>(nowMs);
    // The next period counts from now and not from the missed due time. A 50 ms timer due at 100
    // but taken at 180 is next due at 230, so late timers do not pile up.
    if (remove) timer.dueMs = nowMs + timer.elapseMs;
    return true;
  }
  return false;
}

bool MessageQueue::hasMessage(const MessageFilter& filter, std::uint64_t nowMs) const {
  if (m_quit) return true;
  for (const auto& posted : m_posted)
    if (filter.matches(posted.message.hwnd, posted.message.message)) return true;
  return dueTimer(filter, nowMs) != kNone;
}

DWORD MessageQueue::status(std::uint64_t nowMs) const {
  DWORD bits = 0;
  if (!m_posted.empty() || m_quit) bits |= kPostedBits;
  if (!m_sent.empty()) bits |= QS_SENDMESSAGE;
  if (dueTimer(MessageFilter{}, nowMs) != kNone) bits |= QS_TIMER;
  return bits;
}

DWORD MessageQueue::newStatus(std::uint64_t nowMs) const {
  // A due timer has no stored bit, so it is worked out at each call and looked cannot clear it.
  return m_newBits | (dueTimer(MessageFilter{}, nowMs) != kNone ? QS_TIMER : 0);
}

void MessageQueue::looked(std::uint64_t nowMs) {
  m_newBits = 0;
  active(nowMs);
}

bool MessageQueue::isHung(std::uint64_t nowMs) const {
  // Both clocks must agree. After a look at machine time 1000, the thread can count as hung from
  // 6001 on, provided more than 250 ms of real time have passed too.
  return !m_waitingForInput && nowMs > m_lastLookMs + kHungAfterMs &&
         std::chrono::steady_clock::now() - m_lastLookReal > kHungAfterReal;
}

void MessageQueue::setTimer(const Timer& timer) {
  for (auto& existing : m_timers) {
    if (existing.window == timer.window && existing.id == timer.id) {
      existing = timer;
      return;
    }
  }
  m_timers.push_back(timer);
}

bool MessageQueue::killTimer(HWND window, UINT_PTR id) {
  auto it = std::find_if(m_timers.begin(), m_timers.end(),
                         [&](const Timer& timer) { return timer.window == window && timer.id == id; });
  if (it == m_timers.end()) return false;
  m_timers.erase(it);
  return true;
}

bool MessageQueue::hasTimer(HWND window, UINT_PTR id) const {
  return std::any_of(m_timers.begin(), m_timers.end(),
                     [&](const Timer& timer) { return timer.window == window && timer.id == id; });
}

bool MessageQueue::isTimerProcedure(HWND window, UINT_PTR id, LPARAM procedure) const {
  return std::any_of(m_timers.begin(), m_timers.end(), [&](const Timer& timer) {
    // A timer without a procedure never matches, so an lParam of zero is not mistaken for one.
    return timer.window == window && timer.id == id && timer.procedure &&
           reinterpret_cast<LPARAM>(timer.procedure) == procedure;
  });
}

std::uint64_t MessageQueue::nextTimerDue(const MessageFilter& filter) const {
  std::uint64_t next = 0;
  // Timers that are already overdue count as well, which gives the caller a time-out of zero.
  for (const auto& timer : m_timers)
    if (filter.matches(timer.window, WM_TIMER) && (next == 0 || timer.dueMs < next)) next = timer.dueMs;
  return next;
}

void MessageQueue::abandonSentBy(DWORD senderThreadId) {
  failSent(m_sent, [&](const SentMessage& message) { return message.senderThreadId == senderThreadId; });
}

void MessageQueue::dropWindow(HWND window) {
  m_posted.erase(std::remove_if(m_posted.begin(), m_posted.end(),
                                [&](const Posted& posted) { return posted.message.hwnd == window; }),
                 m_posted.end());
  m_timers.erase(
      std::remove_if(m_timers.begin(), m_timers.end(), [&](const Timer& timer) { return timer.window == window; }),
      m_timers.end());
  failSent(m_sent, [&](const SentMessage& message) { return message.window == window; });
}

void MessageQueue::clear() {
  for (auto& message : m_sent) message->state = SentMessage::State::Failed;
  m_sent.clear();
  m_posted.clear();
  m_timers.clear();
  m_quit = false;
  m_newBits = 0;
  m_current.reset();
}

}  // namespace platform
