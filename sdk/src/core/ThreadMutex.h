// The SDK's lock for lists and maps: a critical section.
#pragma once

#include <windows.h>

namespace vorn {

// Recursive for the owning thread. Not copyable. Thread-safe.
class CThreadMutex {
 public:
  CThreadMutex();
  ~CThreadMutex();
  CThreadMutex(const CThreadMutex&) = delete;
  CThreadMutex& operator=(const CThreadMutex&) = delete;

  // Blocks until owned. 0.
  int acquire();
  // 0 when entered, -1 when another thread owns it.
  int tryAcquire();
  // 0. Only the owner may release.
  int release();

 private:
  CRITICAL_SECTION* m_pSection;
};

}  // namespace vorn
