// A Win32 mutex object.
#pragma once

#include <memory>

#include "kernel/SharedMutexFile.h"
#include "platform/KernelObject.h"

namespace platform {

// Recursive for its owner; when the owning thread ends it is abandoned and
// the next wait that takes it reports WAIT_ABANDONED. With a shared file it
// is also the machine-wide mutex of that name: ownership then includes the
// file's ownership lock, and a process that died owning it leaves it
// abandoned. State is guarded by the dispatcher's lock; waits are by the
// calling thread (tid == currentThreadId()).
class Mutex : public KernelObject, public std::enable_shared_from_this<Mutex> {
 public:
  explicit Mutex(std::unique_ptr<SharedMutexFile> file = nullptr);

  bool isWaitable() const override { return true; }
  bool isSignaled(DWORD tid) const override;
  DWORD satisfyWait(DWORD tid) override;

  // Takes the dispatcher's lock. False when `tid` is not the owner.
  bool release(DWORD tid);
  // Another process may release it: waits must poll, they are not notified.
  bool sharedAcrossProcesses() const { return m_file != nullptr; }
  // Dispatcher lock held: gives back the file lock that isSignaled() took
  // for a wait that then did not take the mutex (wait-all).
  void dropUnclaimedLock();
  // Dispatcher lock held: the owning thread `tid` ended.
  void abandon(DWORD tid);

 private:
  std::unique_ptr<SharedMutexFile> m_file;
  DWORD m_owner = 0;
  ULONG m_depth = 0;
  bool m_abandoned = false;  // process-local mutexes; shared ones keep it in the file
};

}  // namespace platform
