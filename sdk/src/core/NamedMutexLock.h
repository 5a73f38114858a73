// Scoped ownership of a named mutex.
#pragma once

#include "core/NamedMutex.h"

namespace vorn {

// Acquires in the constructor and, only when that succeeded, releases in the
// destructor. A failed acquire leaves the caller unlocked: isLocked() tells.
// Lives on one thread.
class CNamedMutexLock {
 public:
  explicit CNamedMutexLock(CNamedMutex& mutex) : m_pMutex(&mutex), m_locked(mutex.acquire() == 0) {}
  ~CNamedMutexLock() {
    if (m_locked) m_pMutex->release();
  }
  CNamedMutexLock(const CNamedMutexLock&) = delete;
  CNamedMutexLock& operator=(const CNamedMutexLock&) = delete;

  bool isLocked() const { return m_locked; }

 private:
  CNamedMutex* m_pMutex;
  bool m_locked;
};

}  // namespace vorn
