/*
 * Tells whether device installs are pending without holding up the caller. hasPendingInstalls
 * probes for 1 ms; if installs are pending, it starts the thread, whose RunOnce goes on waiting.
 * While m_running is set, callers get the cached m_pending and leave m_waiter to that thread,
 * since the waiter is not thread-safe.
 */
#include "discovery/InstallEventFinder.h"

#include "logger/Log.h"

namespace vorn {
namespace {

void logWaitFailed() { VORN_LOG(LOG_TRACE, "FindAnyPendingInstallEvent WaitFailed"); }

}  // namespace

CInstallEventWaiter::CInstallEventWaiter() {
  m_module = LoadLibraryW(L"cfgmgr32.dll");
  if (!m_module) return;
  m_wait = reinterpret_cast<WaitFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(m_module, "CMP_WaitNoPendingInstallEvents")));
  if (!m_wait) {
    FreeLibrary(m_module);
    m_module = nullptr;
  }
}

CInstallEventWaiter::~CInstallEventWaiter() {
  if (m_module) FreeLibrary(m_module);
}

int CInstallEventWaiter::Wait(DWORD ms) {
  if (!m_wait) return FAILED;
  const DWORD result = m_wait(ms);
  if (result == WAIT_OBJECT_0) return NO_PENDING;
  if (result == WAIT_TIMEOUT) return STILL_PENDING;
  if (result == WAIT_FAILED) {
    m_lastError = GetLastError();
    VORN_LOG(LOG_TRACE, "CInstallEventWaiter::Wait Failed with error %d", static_cast<int>(m_lastError));
  }
  return FAILED;
}

CInstallEventFinder::CInstallEventFinder() {
  VORN_LOG(LOG_TRACE, "CInstallEventFinder::CInstallEventFinder Init");
}

CInstallEventFinder::~CInstallEventFinder() {
  // Set before stop() so that the loop in RunOnce ends after the current slice, even while
  // installs are still pending.
  m_stopping = true;
  stop();
  VORN_LOG(LOG_TRACE, "CInstallEventFinder::CInstallEventFinder Release");
}

bool CInstallEventFinder::hasPendingInstalls() {
  if (m_running) return m_pending;
  switch (m_waiter.Wait(1)) {
    case CInstallEventWaiter::STILL_PENDING:
      m_pending = true;
      // Set before start(): set afterwards, it could overwrite the false of a thread that had
      // already finished, and the cached answer would stay for good.
      m_running = true;
      if (!start()) m_running = false;
      return true;
    case CInstallEventWaiter::NO_PENDING:
      m_pending = false;
      return false;
    default:
      logWaitFailed();
      return false;
  }
}

void CInstallEventFinder::RunOnce() {
  m_pending = true;
  m_running = true;
  int answer;
  do {
    answer = m_waiter.Wait(SLICE_MS);
  } while (answer == CInstallEventWaiter::STILL_PENDING && !m_stopping);
  // After a failure or a stop m_pending stays true, but with m_running cleared the next question
  // goes to m_waiter again.
  if (answer == CInstallEventWaiter::NO_PENDING) m_pending = false;
  if (answer == CInstallEventWaiter::FAILED) logWaitFailed();
  m_running = false;
  requestStop();
}

}  // namespace vorn
