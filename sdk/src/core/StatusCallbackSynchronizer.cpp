#include "vorn/StatusCallbackSynchronizer.h"

#include <atomic>
#include <new>
#include <vector>

#include "discovery/DevicePoll.h"
#include "logger/Log.h"
#include "win/User.h"

namespace vorn {

namespace {

constexpr WORD MODALLOOP = 0x08;
constexpr DWORD EMPTY_QUEUE_SLEEP_MS = 100;

// Takes the next queued message of this thread into `taken`; a timer's is
// dropped (its timer comes again). False when the queue is empty.
bool takeMessage(std::vector<MSG>& taken) {
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (msg.message != WM_TIMER) taken.push_back(msg);
  return true;
}

// Queues the taken messages again, in the order they came.
void postBack(const std::vector<MSG>& taken) {
  for (const MSG& msg : taken) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
    } else if (!PostMessageW(msg.hwnd, msg.message, msg.wParam, msg.lParam)) {
      VORN_LOG(LOG_ERROR, "CStatusCallbackSynchronizer::wait --- message 0x%x lost (error = %d)", msg.message,
               GetLastError());
    }
  }
}

}  // namespace

struct CStatusCallbackSynchronizer::CWaitState {
  std::atomic<bool> done{false};
  std::atomic<WORD> flags{0};
  std::atomic<STATUS> status{STATUS_ERROR};
};

CStatusCallbackSynchronizer::CStatusCallbackSynchronizer() : m_pImpl(new (std::nothrow) CWaitState) {
  kav_assert(m_pImpl);
}

CStatusCallbackSynchronizer::~CStatusCallbackSynchronizer() = default;

void CStatusCallbackSynchronizer::signal(STATUS status) {
  CWaitState& state = *m_pImpl;
  state.status.store(status);
  // The last touch: the waiter may return and destroy the object at once.
  state.done.store(true);
}

void CStatusCallbackSynchronizer::onDone(STATUS status) {
  if (!m_pImpl) {
    VORN_LOG(LOG_ERROR, "CStatusCallbackSynchronizer::onDone --- no implementation");
    return;
  }
  VORN_LOG(LOG_DEBUG, "CStatusCallbackSynchronizer::onDone --- signal");
  signal(status);
}

void CStatusCallbackSynchronizer::onError(STATUS status, LPCSTR) {
  if (!m_pImpl) {
    VORN_LOG(LOG_ERROR, "CStatusCallbackSynchronizer::onError --- no implementation");
    return;
  }
  VORN_LOG(LOG_DEBUG, "CStatusCallbackSynchronizer::onError --- signal, status: %s", StatusToString(status));
  signal(status);
}

STATUS CStatusCallbackSynchronizer::wait(DWORD timeoutMs) {
  if (!m_pImpl) return STATUS_ERROR;
  CWaitState& state = *m_pImpl;
  if (state.done.load()) return state.status.load();
  // Only the poll thread delivers the events that would end the wait.
  if (CDevicePoll::isPollThread()) {
    KavAssertFailed("!CDevicePoll::isPollThread()", __FILE__, __LINE__);
    return STATUS_COMMUNICATION_FAILURE;
  }
  if (state.flags.load() & MODALLOOP) KavAssertFailed("!(m_nFlags & MODALLOOP)", __FILE__, __LINE__);
  state.flags.fetch_or(MODALLOOP);
  const DWORD start = GetTickCount();
  bool timedOut = false;
  std::vector<MSG> taken;
  // Only `done` ends the wait: it is the signalling thread's last touch of
  // the object. A result that came before the flags were set is seen too.
  while (!state.done.load()) {
    const bool hadMessage = takeMessage(taken);
    if (timeoutMs != INFINITE && GetTickCount() - start >= timeoutMs) {
      timedOut = true;
      break;
    }
    if (!hadMessage) Sleep(EMPTY_QUEUE_SLEEP_MS);
  }
  // The thread's own messages wait for its message loop; what is still
  // queued goes behind what came before it.
  while (!taken.empty() && takeMessage(taken)) {
  }
  postBack(taken);
  state.flags.fetch_and(static_cast<WORD>(~MODALLOOP));
  if (timedOut) return STATUS_ERROR;
  state.done.store(false);
  return state.status.load();
}

}  // namespace vorn
