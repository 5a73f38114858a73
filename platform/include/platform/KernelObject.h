// Kernel objects behind HANDLE values, and the machine-wide dispatcher that
// every wait (objects, messages, APCs) blocks on.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "win/Types.h"

namespace platform {

// Base of everything a HANDLE can name: files, devices, events, mutexes,
// threads, ... Waitable objects override the two wait hooks, which the
// dispatcher calls with its lock held.
class KernelObject {
 public:
  virtual ~KernelObject() = default;

  virtual bool isWaitable() const { return false; }
  // True when a wait by thread `tid` would be satisfied now.
  virtual bool isSignaled(DWORD tid) const { (void)tid; return false; }
  // Consumes the signal for thread `tid` (auto-reset, mutex ownership).
  // Returns WAIT_OBJECT_0 or WAIT_ABANDONED (as offsets 0 or 0x80).
  virtual DWORD satisfyWait(DWORD tid) { (void)tid; return 0; }

  // Called when the last handle to the object is closed.
  virtual void onLastHandleClosed() {}
};

// One lock and one condition variable for every wait on the machine, like a
// kernel's dispatcher lock. Anything that can make a waiter runnable changes
// its state under lock() and then calls notifyAll().
class Dispatcher {
 public:
  static Dispatcher& instance();

  std::mutex& mutex() { return m_mutex; }
  std::condition_variable& condition() { return m_cond; }
  // Wakes every waiter; the caller may hold the lock or not.
  void notifyAll() { m_cond.notify_all(); }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
};

}  // namespace platform
