/*
 * Puts the wait functions through events, semaphores, mutexes and threads, and platform::waitFor
 * through a condition of the caller's own. A wait with timeout 0 serves as the probe of an
 * object's state, but a successful probe also takes what it finds, so the order of the probes
 * matters. Blocking waits run on a second thread, whose exit code brings the wait's result back to
 * the test. Timeouts are measured with the tick count, which runs on the same machine clock as the
 * waits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KernelTestSupport.h"
#include "platform/KernelObject.h"
#include "platform/Waits.h"

namespace {

using kernel_test::startThread;

class KernelWait : public kernel_test::ScaledMachine {};

TEST_F(KernelWait, EventKindsAndTheirStateAfterAWait) {
  struct Case {
    BOOL manualReset;
    BOOL initial;
    DWORD firstWait;
    DWORD secondWait;
  };
  // An auto-reset event is reset by the wait it satisfies, so {FALSE, TRUE} answers WAIT_OBJECT_0
  // and then WAIT_TIMEOUT. A manual-reset event stays set and satisfies both waits.
  const Case cases[] = {
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manualReset << " initial " << c.initial);
    HANDLE event = CreateEventW(nullptr, c.manualReset, c.initial, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), c.firstWait);
    EXPECT_EQ(WaitForSingleObject(event, 0), c.secondWait);
    // Nobody waits between the two calls, so the set is withdrawn unused and both kinds end up
    // unsignalled.
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
  }
}

TEST_F(KernelWait, SetEventWakesABlockedWaiter) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The lambda's return value becomes the thread's exit code. It captures locals by reference, so
  // the test has to see the thread end before it returns.
  HANDLE waiter = startThread([&] {
    SetEvent(started);
    return WaitForSingleObject(event, INFINITE);
  });
  WaitForSingleObject(started, INFINITE);
  // The waiter may be blocked already or still on its way into the wait. Either is fine, because
  // an auto-reset event stays set until a wait takes it, so the SetEvent below cannot be missed.
  EXPECT_EQ(WaitForSingleObject(waiter, 0), WAIT_TIMEOUT);
  SetEvent(event);
  ASSERT_EQ(WaitForSingleObject(waiter, INFINITE), WAIT_OBJECT_0);
  // Starts at a value other than WAIT_OBJECT_0, which is 0, so a call that writes nothing is
  // noticed.
  DWORD result = 1;
  EXPECT_TRUE(GetExitCodeThread(waiter, &result));
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // the waiter consumed it
  for (HANDLE h : {event, started, waiter}) CloseHandle(h);
}

TEST_F(KernelWait, TimeOutsRunOnTheMachineClock) {
  HANDLE unset = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Auto-reset on purpose: a wait-all that took it before giving up would leave it unset, and the
  // probe after the loop would time out.
  HANDLE set = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  const HANDLE both[] = {set, unset};
  const HANDLE none[] = {unset, unset};
  struct Case {
    const char* what;
    DWORD timeoutMs;
    // Each closure repeats the timeout of its row. The two must be changed together, since the
    // loop measures against timeoutMs.
    std::function<DWORD()> wait;
  };
  const Case cases[] = {
      {"single", 60000, [&] { return WaitForSingleObject(unset, 60000); }},
      {"any", 5000, [&] { return WaitForMultipleObjects(2, none, FALSE, 5000); }},
      {"all, one missing", 30000, [&] { return WaitForMultipleObjects(2, both, TRUE, 30000); }},
      {"alertable", 20000, [&] { return WaitForSingleObjectEx(unset, 20000, TRUE); }},
      {"sleep", 60000, [&] { return SleepEx(60000, FALSE) == 0 ? WAIT_TIMEOUT : WAIT_FAILED; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ULONGLONG before = GetTickCount64();
    EXPECT_EQ(c.wait(), WAIT_TIMEOUT);
    // Only a lower bound, with one millisecond of slack for ticks cut to whole numbers: a 60000 ms
    // wait measured as 59999 passes, 59998 does not.
    EXPECT_GE(GetTickCount64() - before + 1, c.timeoutMs);
  }
  // The wait-all took nothing: the auto-reset event is still set.
  EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_OBJECT_0);
  CloseHandle(unset);
  CloseHandle(set);
}

TEST_F(KernelWait, WaitAllTakesEveryObjectAtOnce) {
  HANDLE a = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE b = CreateSemaphoreW(nullptr, 2, 2, nullptr);
  HANDLE c = CreateMutexW(nullptr, FALSE, nullptr);
  const HANDLE all[] = {a, b, c};
  // On success this thread owns the mutex as well, and the waiter below could not get it without
  // the ReleaseMutex.
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // one unit of two left
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(c));

  // Blocks until the last one comes, then takes them all.
  LONG previous = -1;
  // The probes drained the semaphore to 0, so this makes its count 1. With the mutex free again,
  // only the event is missing.
  EXPECT_TRUE(ReleaseSemaphore(b, 1, &previous));
  EXPECT_EQ(previous, 0);
  HANDLE waiter = startThread([&] { return WaitForMultipleObjects(3, all, TRUE, INFINITE); });
  EXPECT_EQ(WaitForSingleObject(waiter, 500), WAIT_TIMEOUT);
  SetEvent(a);
  ASSERT_EQ(WaitForSingleObject(waiter, INFINITE), WAIT_OBJECT_0);
  DWORD result = 1;
  GetExitCodeThread(waiter, &result);
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_ABANDONED);  // the waiter ended owning it
  for (HANDLE h : {a, b, c, waiter}) CloseHandle(h);
}

TEST_F(KernelWait, WaitAnyAnswersTheLowestSignalledIndex) {
  std::vector<HANDLE> events(MAXIMUM_WAIT_OBJECTS);
  for (HANDLE& e : events) e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetEvent(events[63]);
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), FALSE, 0), WAIT_OBJECT_0 + 63);
  // Event 63 is manual-reset and still set, so the next call finds two signalled events and has to
  // prefer index 17.
  SetEvent(events[17]);
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), FALSE, 0), WAIT_OBJECT_0 + 17);
  for (HANDLE e : events) CloseHandle(e);
}

TEST_F(KernelWait, BadRequestsFail) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  // Every entry is a valid, set event, so the count of 65 is all that can be refused.
  std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, event);
  const HANDLE twice[] = {event, event};
  const HANDLE withClosed[] = {event, closed};
  HANDLE duplicate = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &duplicate, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  // Two different handle values for one object: wait-all has to compare the objects, not the
  // handles.
  const HANDLE sameObject[] = {event, duplicate};
  struct Case {
    const char* what;
    DWORD count;
    const HANDLE* handles;
    BOOL waitAll;
    DWORD error;
  };
  const Case cases[] = {
      {"no handles", 0, twice, FALSE, ERROR_INVALID_PARAMETER},
      {"65 handles", 65, tooMany.data(), FALSE, ERROR_INVALID_PARAMETER},
      {"null array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
      {"closed handle", 2, withClosed, FALSE, ERROR_INVALID_HANDLE},
      {"same handle, wait-all", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
      {"same object, wait-all", 2, sameObject, TRUE, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so that the code read afterwards must come from this call and not from the row
    // before.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);  // fine for wait-any
  for (HANDLE bad : {closed, static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(0x7777)}) {
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  CloseHandle(event);
  CloseHandle(duplicate);
}

TEST_F(KernelWait, SemaphoreCountsAndRefusesToPassItsMaximum) {
  EXPECT_EQ(CreateSemaphoreW(nullptr, 3, 2, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 3, nullptr);
  ASSERT_NE(semaphore, nullptr);
  LONG previous = -1;
  // 1 + 2 reaches the maximum of 3 exactly. One more is refused and must leave the count at 3,
  // which the three successful waits and the timeout after them confirm.
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  CloseHandle(semaphore);
}

TEST_F(KernelWait, ExtraConditionIsEvaluatedAgainOnEveryNotification) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> ready{false};
  std::atomic<int> evaluations{0};
  platform::WaitRequest request;
  request.handles = &event;
  request.count = 1;
  request.timeoutMs = INFINITE;
  request.extraCondition = [&] {
    ++evaluations;
    return ready.load();
  };
  // Holds back until the condition has been evaluated once and found false, so waitFor can succeed
  // only by evaluating it again.
  std::thread notifier([&] {
    while (evaluations.load() == 0) std::this_thread::yield();
    {
      // The flag changes under the dispatcher's mutex and the notification follows. A waiter that
      // tests its condition under the same mutex cannot miss a change between the test and going
      // to sleep.
      std::lock_guard lock(platform::Dispatcher::instance().mutex());
      ready = true;
    }
    platform::Dispatcher::instance().notifyAll();
  });
  // The extra condition answers with the index after the last handle, here 0 + count = 1.
  EXPECT_EQ(platform::waitFor(request), WAIT_OBJECT_0 + 1);
  notifier.join();

  SetEvent(event);  // objects come before the extra condition
  // ready is still true, so both sources are satisfied and index 0 shows which one wins.
  EXPECT_EQ(platform::waitFor(request), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST_F(KernelWait, TickCountFollowsTheMachineClock) {
  const DWORD before = GetTickCount();
  Sleep(10000);
  const DWORD after = GetTickCount();
  // Unsigned subtraction stays right when the 32-bit count wraps: from 0xFFFFF000 to 0x1710 is
  // 0x2710, which is 10000.
  EXPECT_GE(static_cast<DWORD>(after - before) + 1, 10000u);
}

}  // namespace
