// The poll thread that confirms device arrivals and removals.
#pragma once

#include <list>
#include <memory>
#include <windows.h>

#include "core/ThreadMutex.h"
#include "discovery/DevicePollImpl.h"
#include "discovery/EventSubject.h"
#include "vorn/Thread.h"

namespace vorn {

// The process's one instance is TSimpleSingleton<CDevicePoll, 1>. Each
// cycle the thread lets its implementation's window receive its messages,
// tests the pending device events, registers the queued listeners with the
// subject (and replays the drives present to each), then sleeps one period.
//
// Thread-safe. StartPolling, StopPolling and ResetImpl are serialised by a
// control lock that the poll thread never takes; it is taken before the
// registration-queue lock and the pending-event lock, never under them. The
// queue lock is held while a queued listener is registered and replayed to,
// so RemoveListener waits for that. The first start also makes sure the
// thread is stopped at process exit before the singletons it uses go.
class CDevicePoll : public CThread {
 public:
  using observer_type = CEventSubject::observer_type;

  static constexpr DWORD PERIOD_MS = 250;

  CDevicePoll();
  ~CDevicePoll() override;

  DWORD getPeriod() const { return m_period; }

  // Starts the thread unless it runs; blocks until its implementation is
  // open.
  void StartPolling();
  // Stops the thread and waits for it; from the poll thread itself it only
  // asks.
  void StopPolling();
  // Installs a fresh implementation from the version factory; the thread,
  // when it ran, is stopped for that and started again.
  void ResetImpl();
  // Queues `observer` for registration on the poll thread.
  void AddListener(observer_type* observer);
  // Takes every occurrence of `observer` out of the queue; nothing for null.
  void RemoveListener(observer_type* observer);
  // Deletes the pending device events.
  void ClearEvents();
  // The thread stops after its current cycle until ResumePolling.
  void PausePolling();
  void ResumePolling();

  // True when the caller runs on the poll thread. Any thread; creates no
  // instance.
  static bool isPollThread();

  // The pending device events (0 without an implementation); not while
  // ResetImpl runs.
  std::size_t pendingEvents() const;
  // The observers queued and not yet registered; waits for a registration
  // under way.
  std::size_t pendingListeners() const;

 protected:
  void RunOnce() override;
  void OnStart() override;
  void OnStop() override;

 private:
  // The registration of every queued observer, under the queue lock.
  void registerListeners();
  // The implementation, under m_implLock.
  CDevicePollImpl* impl() const;

  // Serialises StartPolling, StopPolling and ResetImpl.
  CThreadMutex m_controlLock;
  // Guards the pointer m_pImpl (not the implementation); held only briefly.
  mutable CThreadMutex m_implLock;
  std::unique_ptr<CDevicePollImpl> m_pImpl;
  DWORD m_period = PERIOD_MS;
  std::list<observer_type*> m_queue;
  mutable CThreadMutex m_queueLock;
};

}  // namespace vorn
