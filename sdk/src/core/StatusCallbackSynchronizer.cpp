#include "vorn/StatusCallbackSynchronizer.h"

#include <atomic>
#include <new>

#include "logger/Log.h"
#include "win/User.h"

namespace vorn {

namespace {

constexpr WORD MODALLOOP = 0x08;
constexpr WORD KEEP_WAITING = 0x10;
constexpr DWORD EMPTY_QUEUE_SLEEP_MS = 100;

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
  m_pImpl->status.store(status);
  m_pImpl->done.store(true);
  m_pImpl->flags.fetch_and(static_cast<WORD>(~KEEP_WAITING));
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
  if (state.flags.load() & MODALLOOP) KavAssertFailed("!(m_nFlags & MODALLOOP)", __FILE__, __LINE__);
  state.flags.fetch_or(MODALLOOP | KEEP_WAITING);
  const DWORD start = GetTickCount();
  bool timedOut = false;
  // A result that came between the first test and the flags is seen by the
  // test of `done` as well, so no wake-up is lost.
  while ((state.flags.load() & KEEP_WAITING) && !state.done.load()) {
    MSG msg;
    const bool hadMessage = PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE;
    if (timeoutMs != INFINITE && GetTickCount() - start >= timeoutMs) {
      timedOut = true;
      break;
    }
    if (!hadMessage) Sleep(EMPTY_QUEUE_SLEEP_MS);
  }
  state.flags.fetch_and(static_cast<WORD>(~(MODALLOOP | KEEP_WAITING)));
  if (timedOut) return STATUS_ERROR;
  state.done.store(false);
  return state.status.load();
}

}  // namespace vorn
