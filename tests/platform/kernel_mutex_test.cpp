/*
 * Checks mutexes inside one process: counted ownership, release by a thread that is not the owner,
 * abandonment when the owning thread ends, and the initial-owner argument. Ownership belongs to a
 * thread, so the main thread plays one side and a helper thread the other. Events put the steps in
 * order: the helper signals once it has the mutex and is then held until the main thread has
 * looked. A wait with timeout 0 serves as a probe, but one that succeeds also takes the mutex and
 * has to be paired with a release.
 */
#include <gtest/gtest.h>

#include <thread>

#include "KernelTestSupport.h"

namespace {

using kernel_test::runToEnd;
using kernel_test::startThread;

class KernelMutex : public kernel_test::ScaledMachine {};

TEST_F(KernelMutex, EachAcquisitionOfTheOwnerNeedsOneRelease) {
  // Creation as owner counts as the first acquisition. The two waits make three, so the mutex is
  // free only after the third release below.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);

  auto otherThreadTakes = [mutex] {
    DWORD result = 0;
    runToEnd([&] {
      result = WaitForSingleObject(mutex, 0);
      // Without this release the helper thread would end as owner, and the next wait would report
      // an abandoned mutex.
      if (result == WAIT_OBJECT_0) ReleaseMutex(mutex);
    });
    return result;
  };
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(otherThreadTakes(), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(otherThreadTakes(), WAIT_OBJECT_0);

  SetLastError(0);
  // The mutex is free now, and releasing it is refused just as when another thread owns it.
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  CloseHandle(mutex);
}

TEST_F(KernelMutex, ReleaseByANonOwnerFailsAndLeavesTheOwnerInPlace) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE owned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The lambda uses this test's locals by reference, so the thread has to be waited for before
  // they go away.
  HANDLE owner = startThread([&] {
    WaitForSingleObject(mutex, INFINITE);
    SetEvent(owned);
    WaitForSingleObject(done, INFINITE);
    // Only the owner can release, so it happens on this thread and the result travels out as the
    // exit code: 1 for success.
    return ReleaseMutex(mutex) ? DWORD{1} : DWORD{0};
  });
  ASSERT_EQ(WaitForSingleObject(owned, INFINITE), WAIT_OBJECT_0);

  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_TIMEOUT);

  SetEvent(done);
  WaitForSingleObject(owner, INFINITE);
  DWORD released = 0;
  GetExitCodeThread(owner, &released);
  EXPECT_EQ(released, 1u);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(mutex);

  // A handle of another kind gives a different error from a mutex that the caller does not own.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_FALSE(ReleaseMutex(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  for (HANDLE h : {mutex, owned, done, owner, event}) CloseHandle(h);
}

// Host is a plain std::thread, not started through the Win32 calls; its end has to abandon the
// mutex as well.
enum class OwnerThread { Win32, Host };
enum class WaitKind { Single, AnyOfTwo, AllOfTwo };

struct AbandonCase {
  OwnerThread owner;
  WaitKind wait;
  // A wait on several objects reports WAIT_ABANDONED_0 plus the index. The mutex is at index 1 of
  // the pair, hence the + 1 in the cases.
  DWORD expected;
};

class KernelMutexAbandoned : public KernelMutex, public ::testing::WithParamInterface<AbandonCase> {};

// The owner takes the mutex twice and ends without releasing it, while the
// main thread waits (or is about to).
TEST_P(KernelMutexAbandoned, NextWaitReportsItAndTakesOwnership) {
  const AbandonCase& c = GetParam();
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE owned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto ownAndEnd = [&] {
    WaitForSingleObject(mutex, INFINITE);
    // The second acquisition checks that abandonment drops the whole count: the next owner needs
    // one release, not three.
    WaitForSingleObject(mutex, INFINITE);
    SetEvent(owned);
    WaitForSingleObject(finish, INFINITE);
  };
  HANDLE win32 = nullptr;
  std::thread host;
  if (c.owner == OwnerThread::Win32)
    win32 = startThread([&] {
      ownAndEnd();
      return DWORD{0};
    });
  else
    host = std::thread(ownAndEnd);
  ASSERT_EQ(WaitForSingleObject(owned, INFINITE), WAIT_OBJECT_0);
  SetEvent(finish);

  // Nothing sets this event later. Waiting for all needs it set from the start or the wait would
  // not end; waiting for any needs it unset so that only the mutex can end the wait.
  HANDLE other = CreateEventW(nullptr, TRUE, c.wait == WaitKind::AllOfTwo, nullptr);
  const HANDLE pair[] = {other, mutex};
  const DWORD result = c.wait == WaitKind::Single ? WaitForSingleObject(mutex, INFINITE)
                                                  : WaitForMultipleObjects(2, pair, c.wait == WaitKind::AllOfTwo, INFINITE);
  EXPECT_EQ(result, c.expected);

  // Owned once by this thread now, and no longer abandoned.
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));

  // Only one of the two threads was started. A std::thread still joinable at its destruction would
  // terminate the program.
  if (host.joinable()) host.join();
  if (win32) {
    WaitForSingleObject(win32, INFINITE);
    CloseHandle(win32);
  }
  for (HANDLE h : {mutex, owned, finish, other}) CloseHandle(h);
}

INSTANTIATE_TEST_SUITE_P(Cases, KernelMutexAbandoned,
                         ::testing::Values(AbandonCase{OwnerThread::Win32, WaitKind::Single, WAIT_ABANDONED},
                                           AbandonCase{OwnerThread::Host, WaitKind::Single, WAIT_ABANDONED},
                                           AbandonCase{OwnerThread::Win32, WaitKind::AnyOfTwo, WAIT_ABANDONED_0 + 1},
                                           AbandonCase{OwnerThread::Host, WaitKind::AllOfTwo, WAIT_ABANDONED_0 + 1},
                                           AbandonCase{OwnerThread::Win32, WaitKind::AllOfTwo, WAIT_ABANDONED_0 + 1}));

TEST_F(KernelMutex, ThreadHandleIsSignalledOnlyAfterItsMutexesAreAbandoned) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE thread = startThread([mutex] { return WaitForSingleObject(mutex, INFINITE); });
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // Timeout 0 leaves no time to catch up: the mutex must already be abandoned when the thread's
  // handle becomes signalled.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
  CloseHandle(thread);
  CloseHandle(mutex);
}

TEST_F(KernelMutex, InitialOwnerOnlyForTheCreator) {
  HANDLE first = CreateMutexW(nullptr, TRUE, L"kernel-mutex-initial");
  ASSERT_NE(first, nullptr);
  DWORD error = 0, wait = 0;
  runToEnd([&] {
    HANDLE second = CreateMutexW(nullptr, TRUE, L"kernel-mutex-initial");
    error = GetLastError();
    // Waiting on this second thread shows who owns the mutex; on the creating thread the wait
    // would succeed as one more acquisition.
    wait = WaitForSingleObject(second, 0);
    CloseHandle(second);
  });
  EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(wait, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(first));
  CloseHandle(first);
}

}  // namespace
