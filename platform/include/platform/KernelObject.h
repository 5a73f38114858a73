// Kernel objects behind HANDLE values, and the machine-wide dispatcher that
// every wait (objects, messages, APCs) blocks on.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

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

// One lock for every wait on the machine, like a kernel's dispatcher lock.
// Anything that can make a waiter runnable changes its state under lock() and
// then calls notifyAll(), or notify(object) when only the waiters for that
// object can have become runnable (a mutex released, an event set). Threads
// waiting for objects register a Waiter, woken by both; other waits use
// condition(), woken by notifyAll() only.
class Dispatcher {
 public:
  // A thread blocked for `objects`; it waits on `wake` with lock() held.
  struct Waiter {
    explicit Waiter(const std::vector<std::shared_ptr<KernelObject>>& waitedFor) : objects(waitedFor) {}
    const std::vector<std::shared_ptr<KernelObject>>& objects;
    std::condition_variable wake;
  };

  static Dispatcher& instance();

  std::mutex& mutex() { return m_mutex; }
  std::condition_variable& condition() { return m_cond; }
  // Between the two calls, made with lock() held, notifications reach
  // `waiter`.
  void enlist(Waiter& waiter);
  void withdraw(Waiter& waiter);
  // Wakes every waiter; the caller may hold the lock or not.
  void notifyAll();
  // Wakes the waiters for `object`; the caller may hold the lock or not.
  void notify(const KernelObject& object);

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::mutex m_waitersLock;  // after m_mutex; guards m_waiters
  std::vector<Waiter*> m_waiters;
};

}  // namespace platform
