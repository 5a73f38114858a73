/*
 * Ties the poll thread's life to its implementation. A start runs OnStart, which opens the
 * implementation, then RunOnce in a loop, and OnStop closes it. Other threads only queue listeners
 * or swap the implementation while the thread is stopped; registration itself happens on the poll
 * thread. Three locks split the state: control, implementation pointer and listener queue.
 */
#include "discovery/DevicePoll.h"

#include <atomic>
#include <mutex>

#include "core/LifeTimeTracker.h"
#include "core/MutexLock.h"
#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "transport/VersionFactory.h"

namespace vorn {
namespace {

// Destroyed first among the SDK's singletons at process exit (longevity 0):
// the poll thread stops before the objects it uses.
struct CPollStopper {
  ~CPollStopper() { TSimpleSingleton<CDevicePoll, 1>::instance().StopPolling(); }
};

// The running poll thread's id, 0 while none runs.
std::atomic<DWORD> g_pollThreadId{0};

// However many starts follow, one stopper is registered; call_once also covers later restarts.
void stopPollingFirstAtExit() {
  static std::once_flag once;
  std::call_once(once, [] { SetLongevity(new CPollStopper, 0); });
}

}  // namespace

CDevicePoll::CDevicePoll() = default;

CDevicePoll::~CDevicePoll() { stop(); }

void CDevicePoll::StartPolling() {
  CMutexLock control(m_controlLock);
  if (isRunning()) return;
  stopPollingFirstAtExit();
  VORN_LOG(LOG_INFO, "Starting Device Polling\n");
  start();
}

void CDevicePoll::StopPolling() {
  CMutexLock control(m_controlLock);
  VORN_LOG(LOG_INFO, "Stop Device Polling\n");
  stop();
}

// The thread must be stopped before the swap, because a running cycle keeps the raw pointer it got
// from impl(). A null from the factory is stored as it is, and RunOnce then tries to create one
// again.
void CDevicePoll::ResetImpl() {
  CMutexLock control(m_controlLock);
  const bool running = isRunning();
  if (running) stop();
  std::unique_ptr<CDevicePollImpl> fresh = TSimpleSingleton<CVersionFactory, 1>::instance().createPollImpl();
  std::unique_ptr<CDevicePollImpl> old;
  {
    CMutexLock lock(m_implLock);
    old = std::move(m_pImpl);
    m_pImpl = std::move(fresh);
  }
  // Destroyed outside m_implLock, so that impl() callers do not wait for the destructor.
  old.reset();
  if (running) start();
}

void CDevicePoll::AddListener(observer_type* observer) {
  CMutexLock lock(m_queueLock);
  m_queue.push_back(observer);
}

void CDevicePoll::RemoveListener(observer_type* observer) {
  if (!observer) return;
  CMutexLock lock(m_queueLock);
  m_queue.remove(observer);
}

// The lock covers the read only; the pointer stays good until the next replacement.
CDevicePollImpl* CDevicePoll::impl() const {
  CMutexLock lock(m_implLock);
  return m_pImpl.get();
}

void CDevicePoll::ClearEvents() {
  if (CDevicePollImpl* current = impl()) current->ClearEvents();
}

std::size_t CDevicePoll::pendingEvents() const {
  const CDevicePollImpl* current = impl();
  return current ? current->pendingCount() : 0;
}

std::size_t CDevicePoll::pendingListeners() const {
  CMutexLock lock(m_queueLock);
  return m_queue.size();
}

void CDevicePoll::PausePolling() { resetWake(); }

void CDevicePoll::ResumePolling() { setWake(); }

bool CDevicePoll::isPollThread() {
  const DWORD poll = g_pollThreadId.load();
  return poll != 0 && poll == GetCurrentThreadId();
}

void CDevicePoll::OnStart() {
  // Stored before open(), so isPollThread already answers true for code that open() runs; OnStop
  // clears it only after close().
  g_pollThreadId.store(GetCurrentThreadId());
  if (CDevicePollImpl* current = impl()) current->open();
}

void CDevicePoll::OnStop() {
  if (CDevicePollImpl* current = impl()) current->close();
  g_pollThreadId.store(0);
}

void CDevicePoll::RunOnce() {
  CDevicePollImpl* current = impl();
  if (!current) {
    std::unique_ptr<CDevicePollImpl> created = TSimpleSingleton<CVersionFactory, 1>::instance().createPollImpl();
    if (!created) {
      requestStop();
      return;
    }
    // Taken before the move below empties `created`.
    current = created.get();
    {
      CMutexLock lock(m_implLock);
      m_pImpl = std::move(created);
    }
    current->open();
  }
  current->Poll();
  current->Process();
  registerListeners();
  Sleep(m_period);
}

void CDevicePoll::registerListeners() {
  CEventSubject& subject = CEventSubjectSingleton::instance();
  CMutexLock lock(m_queueLock);
  while (!m_queue.empty()) {
    observer_type* observer = m_queue.front();
    m_queue.pop_front();
    // Attached to the event types from LAST down to FIRST before the replay, so the observer is
    // already known to the subject when it hears of present drives.
    for (int type = CKAVEvent::LAST; type >= CKAVEvent::FIRST; --type)
      subject.attach(static_cast<CKAVEvent::event_t>(type), observer);
    subject.replayDevices(*observer);
  }
}

}  // namespace vorn
