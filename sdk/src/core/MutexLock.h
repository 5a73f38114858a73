// Scoped ownership of a lock.
#pragma once

#include "core/ThreadMutex.h"

namespace vorn {

// Acquires `mutex` for the lifetime of the object. Mutex is CThreadMutex or
// any policy with acquire() and release() (CNullMutex).
template <class Mutex>
class TMutexLock {
 public:
  explicit TMutexLock(Mutex& mutex) : m_pMutex(&mutex) { m_pMutex->acquire(); }
  ~TMutexLock() { m_pMutex->release(); }
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

 private:
  Mutex* m_pMutex;
};

using CMutexLock = TMutexLock<CThreadMutex>;

}  // namespace vorn
