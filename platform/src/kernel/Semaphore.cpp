/*
 * Implements semaphores as a count between zero and a maximum, guarded by the dispatcher's mutex.
 * A successful wait takes one unit through satisfyWait(); release() adds units and then wakes the
 * waiters that list this semaphore.
 */
#include "kernel/Semaphore.h"

#include "kernel/NamedObjects.h"
#include "win/Synch.h"

namespace platform {

DWORD Semaphore::satisfyWait(DWORD) {
  // Unchecked: the caller must have seen isSignaled() under the same hold of the lock, or the
  // count could go negative.
  --m_count;
  return WAIT_OBJECT_0;
}

bool Semaphore::release(LONG units, LONG& previous) {
  {
    std::lock_guard lock(Dispatcher::instance().mutex());
    // Compared by subtraction because m_count + units could overflow. With a maximum of 10 and a
    // count of 8, 2 units fit and 3 are refused.
    if (units > m_maximum - m_count) return false;
    previous = m_count;
    m_count += units;
  }
  Dispatcher::instance().notify(*this);
  return true;
}

}  // namespace platform

using platform::ObjectName;
using platform::Semaphore;

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName) {
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // When the name already exists the factory does not run, and the counts given here have no
  // effect.
  return platform::createNamedObject<Semaphore>(lpName, [&](const ObjectName&, bool&) {
    return std::make_shared<Semaphore>(lInitialCount, lMaximumCount);
  });
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
  auto semaphore = platform::HandleTable::instance().lookupAs<Semaphore>(hSemaphore);
  if (!semaphore) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A negative count would pass the maximum test in release() and lower the count.
  if (lReleaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONG previous = 0;
  if (!semaphore->release(lReleaseCount, previous)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (lpPreviousCount) *lpPreviousCount = previous;
  return TRUE;
}
