// A Win32 thread object.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/KernelObject.h"

namespace platform {

// A detached host thread plus this control block, which the host thread
// keeps alive until it ends, so the handle outlives the thread. Signalled
// when the thread has ended, after its other exit hooks (mutex abandonment,
// APC queue) ran. State is guarded by the dispatcher's lock.
class Thread : public KernelObject {
 public:
  // Starts `routine` on a new host thread; returns once the thread has its
  // id. A suspended thread waits before `routine` until resume(). Null when
  // no host thread can be started.
  static std::shared_ptr<Thread> start(std::function<DWORD()> routine, bool suspended);
  // The calling thread's object; a thread not started here gets one on first
  // use, with exit code 0.
  static std::shared_ptr<Thread> current();

  DWORD id() const { return m_id; }
  bool isWaitable() const override { return true; }
  bool isSignaled(DWORD) const override { return m_ended; }

  // Take the dispatcher's lock.
  DWORD exitCode() const;  // STILL_ACTIVE until the thread ended
  DWORD resume();          // the previous suspend count
  // Closes `handle` when the thread ends (the C run-time's _beginthread).
  void closeHandleAtEnd(HANDLE handle);

  int priority() const { return m_priority; }
  void setPriority(int priority) { m_priority = priority; }

 private:
  Thread() = default;
  void run(const std::shared_ptr<Thread>& self, const std::function<DWORD()>& routine);
  void watchEnd(const std::shared_ptr<Thread>& self);
  void finish();

  DWORD m_id = 0;  // fixed before start() or current() returns
  bool m_ended = false;
  DWORD m_result = 0;
  DWORD m_suspendCount = 0;
  HANDLE m_closeAtEnd = nullptr;
  std::atomic<int> m_priority{0};
};

}  // namespace platform
