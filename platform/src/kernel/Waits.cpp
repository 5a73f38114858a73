/*
 * Implements the Win32 wait and sleep calls with one loop, waitFor(). The public functions fill in
 * a WaitRequest; waitFor() resolves its handles, enlists a waiter with the dispatcher and then
 * alternates between testing the objects and sleeping on that waiter. Objects are tested and taken
 * under the dispatcher's lock, so no other thread using that lock can come between the two. A
 * sleep is the same wait with no handles.
 */
#include "platform/Waits.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "kernel/ApcQueues.h"
#include "kernel/Handles.h"
#include "kernel/Mutex.h"
#include "platform/Machine.h"
#include "platform/ThreadIdentity.h"
#include "win/Errors.h"
#include "win/Synch.h"

namespace platform {
namespace {

// How often a wait looks again at mutexes that another process may release.
constexpr auto kCrossProcessPoll = std::chrono::milliseconds(2);

// The references in `objects` keep the targets alive for the whole wait, even if a handle is
// closed meanwhile; `sharedMutexes` points into them.
struct WaitSet {
  std::vector<std::shared_ptr<KernelObject>> objects;
  std::vector<Mutex*> sharedMutexes;
};

// WAIT_OBJECT_0 + i / WAIT_ABANDONED_0 + i when the objects satisfy the wait
// now (taking them), WAIT_TIMEOUT otherwise. Dispatcher lock held.
DWORD trySatisfy(WaitSet& set, bool waitAll, DWORD tid) {
  const auto count = static_cast<DWORD>(set.objects.size());
  if (!waitAll) {
    // The lowest signalled index wins and only that object is taken: with 1 and 3 signalled the
    // result is based on index 1, and 3 is left alone.
    for (DWORD i = 0; i < count; ++i)
      if (set.objects[i]->isSignaled(tid)) return set.objects[i]->satisfyWait(tid) + i;
    return WAIT_TIMEOUT;
  }
  // all_of is true for an empty list, which would report the wait as satisfied at once.
  if (count == 0) return WAIT_TIMEOUT;
  const bool all = std::all_of(set.objects.begin(), set.objects.end(),
                               [tid](const auto& object) { return object->isSignaled(tid); });
  if (!all) {
    for (Mutex* mutex : set.sharedMutexes) mutex->dropUnclaimedLock();
    return WAIT_TIMEOUT;
  }
  // Every object is taken but only one code returned, so the first abandoned index decides. If
  // objects 1 and 2 of three were abandoned, that is WAIT_ABANDONED_0 + 1.
  DWORD result = WAIT_OBJECT_0;
  for (DWORD i = 0; i < count; ++i)
    if (set.objects[i]->satisfyWait(tid) == WAIT_ABANDONED && result == WAIT_OBJECT_0) result = WAIT_ABANDONED_0 + i;
  return result;
}

// Collects the objects; false with the last error set for a bad request.
bool collect(const WaitRequest& request, WaitSet& set) {
  if (request.count > MAXIMUM_WAIT_OBJECTS || (request.count > 0 && !request.handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  for (DWORD i = 0; i < request.count; ++i) {
    auto object = resolveHandle(request.handles[i]);
    if (!object || !object->isWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    // A wait-all would have to take the same object twice. Objects are compared, not handles, so
    // two handles to one object count as duplicates too.
    if (request.waitAll && std::find(set.objects.begin(), set.objects.end(), object) != set.objects.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    if (auto* mutex = dynamic_cast<Mutex*>(object.get()); mutex && mutex->sharedAcrossProcesses())
      set.sharedMutexes.push_back(mutex);
    set.objects.push_back(std::move(object));
  }
  return true;
}

}  // namespace

DWORD waitFor(const WaitRequest& request) {
  WaitSet set;
  if (!collect(request, set)) return WAIT_FAILED;
  const DWORD tid = currentThreadId();
  auto& apcs = ApcQueues::instance();
  apcs.registerCallingThread();
  const auto deadline = Machine::instance().clock().deadlineAfter(request.timeoutMs);

  auto& dispatcher = Dispatcher::instance();
  std::unique_lock lock(dispatcher.mutex());
  Dispatcher::Waiter waiter(set.objects);
  dispatcher.enlist(waiter);
  const struct Withdrawal {
    Dispatcher& dispatcher;
    Dispatcher::Waiter& waiter;
    ~Withdrawal() { dispatcher.withdraw(waiter); }
  } withdrawal{dispatcher, waiter};
  for (;;) {
    // Tested before the clock, so a time-out of 0 still takes a signalled object.
    if (const DWORD result = trySatisfy(set, request.waitAll, tid); result != WAIT_TIMEOUT) return result;
    if (request.extraCondition && request.extraCondition()) return WAIT_OBJECT_0 + request.count;
    if (request.alertable && apcs.pending(tid)) {
      lock.unlock();
      apcs.runPending(tid);
      return WAIT_IO_COMPLETION;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return WAIT_TIMEOUT;
    auto wakeAt = deadline;
    // Polling only shortens this one sleep; the deadline check above still decides when to give
    // up.
    if (!set.sharedMutexes.empty()) wakeAt = std::min(deadline, now + kCrossProcessPoll);
    if (wakeAt == std::chrono::steady_clock::time_point::max())
      waiter.wake.wait(lock);
    else
      waiter.wake.wait_until(lock, wakeAt);
  }
}

}  // namespace platform

using platform::WaitRequest;

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitForSingleObjectEx(hHandle, dwMilliseconds, FALSE);
}

DWORD WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable) {
  WaitRequest request;
  request.handles = &hHandle;
  request.count = 1;
  request.timeoutMs = dwMilliseconds;
  request.alertable = bAlertable != FALSE;
  return platform::waitFor(request);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  return WaitForMultipleObjectsEx(nCount, lpHandles, bWaitAll, dwMilliseconds, FALSE);
}

DWORD WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds,
                               BOOL bAlertable) {
  // waitFor() accepts an empty list, which the sleeps rely on, so the Win32 rule against it is
  // applied here.
  if (nCount == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  WaitRequest request;
  request.handles = lpHandles;
  request.count = nCount;
  request.waitAll = bWaitAll != FALSE;
  request.timeoutMs = dwMilliseconds;
  request.alertable = bAlertable != FALSE;
  return platform::waitFor(request);
}

void Sleep(DWORD dwMilliseconds) { SleepEx(dwMilliseconds, FALSE); }

DWORD SleepEx(DWORD dwMilliseconds, BOOL bAlertable) {
  // An alertable sleep of 0 skips this shortcut, because it must still run pending APCs.
  if (dwMilliseconds == 0 && !bAlertable) {
    std::this_thread::yield();
    return 0;
  }
  WaitRequest request;
  request.timeoutMs = dwMilliseconds;
  request.alertable = bAlertable != FALSE;
  return platform::waitFor(request) == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

// Cut to 32 bits, so the count wraps after 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(platform::Machine::instance().clock().nowMs()); }

ULONGLONG GetTickCount64() { return platform::Machine::instance().clock().nowMs(); }
