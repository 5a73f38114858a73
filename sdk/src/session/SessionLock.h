// The named lock that keeps one secure session per drive across threads and
// processes.
#pragma once

#include <atomic>
#include <string>
#include <windows.h>

#include "core/NamedMutex.h"

namespace vorn {

// A named mutex held by a thread of the lock's own from acquire() to
// release(), so that any thread may end the hold (Win32 refuses a release by
// another thread than the owner). Not thread-safe: its user serialises
// acquire() and release(). A holder process that dies abandons the mutex and
// the next acquirer takes it.
class CSessionLock {
 public:
  explicit CSessionLock(const std::wstring& name);
  // Releases a hold first.
  ~CSessionLock();
  CSessionLock(const CSessionLock&) = delete;
  CSessionLock& operator=(const CSessionLock&) = delete;

  // Blocks until the mutex is held (at most CNamedMutex::ACQUIRE_TIMEOUT_MS).
  // False when it was not taken or this object holds it already.
  bool acquire();
  // From any thread; blocks until the holder thread has released and ended.
  // False when nothing was held or the release failed.
  bool release();
  bool isHeld() const { return m_holder != nullptr; }

 private:
  static DWORD WINAPI holdMain(LPVOID parameter);

  CNamedMutex m_mutex;
  HANDLE m_acquired;  // auto-reset: the holder thread has its answer
  HANDLE m_released;  // auto-reset: the holder thread may let go
  HANDLE m_holder = nullptr;
  std::atomic<int> m_acquireResult{-1};
  std::atomic<int> m_releaseResult{-1};
};

}  // namespace vorn
