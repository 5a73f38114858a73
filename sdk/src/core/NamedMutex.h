// A Win32 named mutex: one lock shared by every process of the machine that
// opens the same name.
#pragma once

#include <windows.h>

namespace vorn {

// Follows the Win32 rules: recursive for the owning thread, one release per
// successful acquire, abandoned when the owner ends. Thread-safe; not
// copyable.
class CNamedMutex {
 public:
  // How long acquire() waits for another owner (machine time).
  static constexpr DWORD ACQUIRE_TIMEOUT_MS = 30 * 60 * 1000;

  // Creates or opens the mutex, not owned; a null name stands for
  // "___KAV_MUTEX_DEFAULT_NAME". When the system refuses, the object has no
  // mutex and every acquire fails.
  explicit CNamedMutex(LPCWSTR name = nullptr);
  ~CNamedMutex();
  CNamedMutex(const CNamedMutex&) = delete;
  CNamedMutex& operator=(const CNamedMutex&) = delete;

  bool isValid() const { return m_hMutex != nullptr; }

  // Blocks until owned, at most ACQUIRE_TIMEOUT_MS. 0 when owned (also when
  // the previous owner abandoned it); -1 otherwise, with the Win32 error in
  // errno (ERROR_TIMEOUT after the time-out, ERROR_INVALID_HANDLE without a
  // mutex).
  int acquire();
  // As acquire(), and stops when the event `stop` is signalled first: -1 with
  // ERROR_OPERATION_ABORTED, not owned.
  int acquireUnless(HANDLE stop);
  // 0 when released; -1 with the Win32 error in errno (ERROR_NOT_OWNER when
  // the calling thread does not own it).
  int release();

 private:
  // 0 for a wait that owns the mutex (WAIT_OBJECT_0 or WAIT_ABANDONED), else -1 with the error.
  static int ownedAfter(DWORD waitResult);

  HANDLE m_hMutex = nullptr;
};

}  // namespace vorn
