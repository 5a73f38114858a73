/*
 * Checks the thread side of the Win32 layer: life and exit codes of threads, suspended start, the
 * C run-time's thread functions, pseudo-handles, queued APCs, critical sections and interlocked
 * operations. Many of the tests hold a thread at an event, look at it from the main thread, let it
 * go and wait for its handle. That last wait matters for more than the result: plain variables the
 * thread wrote are read only after it. The APC callback receives just one integer, so it finds its
 * log through a global that the test points at a local.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KernelTestSupport.h"
#include "platform/Apc.h"

namespace {

using kernel_test::runToEnd;
using kernel_test::startThread;

class KernelThread : public kernel_test::ScaledMachine {};

TEST_F(KernelThread, ExitCodeIdAndHandleOutliveTheThread) {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> idInside{0};
  DWORD id = 0;
  HANDLE thread = startThread(
      [&] {
        idInside = GetCurrentThreadId();
        WaitForSingleObject(go, INFINITE);
        return DWORD{42};
      },
      0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  // The thread is still held at go, so it can't have finished and the answer has to be
  // STILL_ACTIVE.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);

  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(idInside.load(), id);
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(CloseHandle(thread));
  // The exit code could be read after the thread's end only because the handle was open; once
  // closed, the handle is invalid.
  EXPECT_FALSE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(go);
}

TEST_F(KernelThread, SuspendedThreadStartsOnResume) {
  std::atomic<bool> ran{false};
  HANDLE thread = startThread(
      [&] {
        ran = true;
        return DWORD{7};
      },
      CREATE_SUSPENDED);
  ASSERT_NE(thread, nullptr);
  // Gives the thread a chance to run if it were not really suspended, before the flag is looked
  // at.
  EXPECT_EQ(WaitForSingleObject(thread, 200), WAIT_TIMEOUT);
  EXPECT_FALSE(ran.load());
  // ResumeThread returns the suspend count from before the call: 1 here, which drops to 0 and
  // starts the thread. The call after the thread's end returns 0.
  EXPECT_EQ(ResumeThread(thread), 1u);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(ResumeThread(thread), 0u);
  CloseHandle(thread);
}

// Hands the argument back as the exit code, so 99 passed as a pointer comes out as 99.
unsigned WINAPI returnArgument(void* argument) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(argument)); }

void waitForEvent(void* event) { WaitForSingleObject(static_cast<HANDLE>(event), INFINITE); }

TEST_F(KernelThread, RunTimeThreadForms) {
  unsigned id = 0;
  // Unlike the handle from _beginthread below, this one stays valid after the thread's end and is
  // the caller's to close.
  auto handle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, returnArgument, reinterpret_cast<void*>(99), 0, &id));
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(id, 0u);
  ASSERT_EQ(WaitForSingleObject(handle, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(handle, &code);
  EXPECT_EQ(code, 99u);
  EXPECT_TRUE(CloseHandle(handle));

  // _beginthread's handle closes itself when the thread ends.
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const std::uintptr_t value = _beginthread(waitForEvent, 0, go);
  // _beginthread reports failure as -1, not as null.
  ASSERT_NE(value, static_cast<std::uintptr_t>(-1));
  auto self = reinterpret_cast<HANDLE>(value);
  HANDLE watcher = nullptr;
  // The original handle goes away with the thread, so the end is awaited on a duplicate. It has to
  // be made while the thread is still held at go.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), self, GetCurrentProcess(), &watcher, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_TRUE(SetThreadPriority(self, THREAD_PRIORITY_NORMAL));
  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(watcher, INFINITE), WAIT_OBJECT_0);
  // By the time the watcher is signalled the thread's own handle must already be closed.
  EXPECT_FALSE(CloseHandle(self));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(watcher));
  CloseHandle(go);
}

TEST_F(KernelThread, PseudoHandlesNameTheCallingThreadAndProcess) {
  EXPECT_EQ(GetCurrentThread(), reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)));
  // The process pseudo-handle is -1, the same value as INVALID_HANDLE_VALUE, so that value can't
  // be rejected as bad wherever a process handle is expected.
  EXPECT_EQ(GetCurrentProcess(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 1000), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 1000), WAIT_TIMEOUT);
  // Succeeds without closing anything: the pseudo-handle is used again right below.
  EXPECT_TRUE(CloseHandle(GetCurrentThread()));

  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_ABOVE_NORMAL);
  EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Puts the priority back, since this thread goes on to run other tests.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);

  // Duplicating the pseudo-handle gives a real one, signalled when that
  // thread (here not created by CreateThread) ends.
  HANDLE real = nullptr;
  std::thread host([&] {
    // Has to be called on the host thread, because the pseudo-handle stands for whichever thread
    // uses it.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &real, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  });
  host.join();
  ASSERT_NE(real, nullptr);
  // Timeout 0: the handle must already be signalled when join() returns.
  EXPECT_EQ(WaitForSingleObject(real, 0), WAIT_OBJECT_0);
  CloseHandle(real);
}

// What the target thread saw of one queued APC.
struct ApcLog {
  // The two lists run in parallel: entry i of both belongs to the same call.
  std::vector<ULONG_PTR> data;
  std::vector<DWORD> threads;
};

// Needs no lock: the target thread writes the log inside its APCs, and the main thread reads it
// after that thread has ended.
ApcLog* g_log = nullptr;

void CALLBACK recordApc(ULONG_PTR data) {
  g_log->data.push_back(data);
  g_log->threads.push_back(GetCurrentThreadId());
}

struct AlertableCase {
  const char* what;
  // Runs on the target thread with an event that stays unset. The waits are infinite, so only an
  // APC can end them.
  std::function<DWORD(HANDLE unsignalled)> wait;
  DWORD expected;
};

class KernelApc : public KernelThread, public ::testing::WithParamInterface<AlertableCase> {};

// The APCs are queued while the target is busy; they wait through its
// non-alertable waits and run, in order, inside the alertable one.
TEST_P(KernelApc, RunOnlyInsideAlertableWaits) {
  ApcLog log;
  g_log = &log;
  HANDLE queued = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE signalled = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE unsignalled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Seen {
    // Only two APCs are queued, so 99 can't be a real count and shows a step that was not reached.
    size_t afterPlainWait = 99, afterSleep = 99, afterSignalledAlertable = 99;
    DWORD signalledResult = 0, alertableResult = 0;
  } seen;
  DWORD id = 0;
  HANDLE target = startThread(
      [&] {
        // Holds the target until both APCs are queued, so the counts of 0 that follow mean held
        // back and not yet to come.
        WaitForSingleObject(queued, INFINITE);
        seen.afterPlainWait = log.data.size();
        Sleep(50);
        seen.afterSleep = log.data.size();
        // The event is already set, so this wait returns without blocking, and being alertable is
        // not enough to run the APCs.
        seen.signalledResult = WaitForSingleObjectEx(signalled, INFINITE, TRUE);
        seen.afterSignalledAlertable = log.data.size();
        // Both APCs run within this single wait, which then returns WAIT_IO_COMPLETION.
        seen.alertableResult = GetParam().wait(unsignalled);
        return DWORD{0};
      },
      0, &id);
  ASSERT_TRUE(QueueUserAPC(recordApc, target, 1));
  ASSERT_TRUE(QueueUserAPC(recordApc, target, 2));
  SetEvent(queued);
  ASSERT_EQ(WaitForSingleObject(target, INFINITE), WAIT_OBJECT_0);

  EXPECT_EQ(seen.afterPlainWait, 0u);
  EXPECT_EQ(seen.afterSleep, 0u);
  EXPECT_EQ(seen.signalledResult, WAIT_OBJECT_0);  // a signalled object wins
  EXPECT_EQ(seen.afterSignalledAlertable, 0u);
  EXPECT_EQ(seen.alertableResult, GetParam().expected);
  EXPECT_EQ(log.data, (std::vector<ULONG_PTR>{1, 2}));
  EXPECT_EQ(log.threads, (std::vector<DWORD>{id, id}));

  // The thread has ended: nothing more can be queued to it.
  EXPECT_FALSE(QueueUserAPC(recordApc, target, 3));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  for (HANDLE h : {queued, signalled, unsignalled, target}) CloseHandle(h);
  g_log = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Waits, KernelApc,
    ::testing::Values(
        AlertableCase{"SleepEx", [](HANDLE) { return SleepEx(INFINITE, TRUE); }, WAIT_IO_COMPLETION},
        AlertableCase{"WaitForSingleObjectEx", [](HANDLE h) { return WaitForSingleObjectEx(h, INFINITE, TRUE); },
                      WAIT_IO_COMPLETION},
        AlertableCase{"WaitForMultipleObjectsEx",
                      [](HANDLE h) {
                        // The same unset event twice makes a valid pair for waiting on any;
                        // neither entry can end the wait.
                        const HANDLE handles[] = {h, h};
                        return WaitForMultipleObjectsEx(2, handles, FALSE, INFINITE, TRUE);
                      },
                      WAIT_IO_COMPLETION}));

TEST_F(KernelThread, ApcsQueuedToTheCallingThreadAndRefusals) {
  int ran = 0;
  ASSERT_TRUE(platform::queueApc(GetCurrentThreadId(), [&] { ++ran; }));
  // The plain sleep leaves the APC queued, the first alertable one runs it, and the second finds
  // the queue empty and returns 0.
  EXPECT_EQ(SleepEx(0, FALSE), 0u);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(SleepEx(0, TRUE), 0u);

  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // g_log is null here, so recordApc must not run; the call is refused because the handle is not a
  // thread's.
  EXPECT_FALSE(QueueUserAPC(recordApc, event, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

TEST_F(KernelThread, CriticalSectionIsRecursiveAndExclusive) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  // Second entry by the same thread, so two leaves are needed before another thread can get in.
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  auto otherThreadEnters = [&] {
    BOOL entered = FALSE;
    runToEnd([&] {
      // If this call counted, it would undo the owner's remaining entry and the attempt below
      // would succeed. On the second run it meets a section nobody owns.
      LeaveCriticalSection(&section);  // not the owner: no effect
      entered = TryEnterCriticalSection(&section);
      if (entered) LeaveCriticalSection(&section);
    });
    return entered;
  };
  LeaveCriticalSection(&section);
  EXPECT_FALSE(otherThreadEnters());
  LeaveCriticalSection(&section);
  EXPECT_TRUE(otherThreadEnters());

  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&section);
        // A plain long, so increments would be lost if two threads were inside together; 4 threads
        // times 20000 must give 80000.
        ++counter;
        LeaveCriticalSection(&section);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  DeleteCriticalSection(&section);
}

TEST_F(KernelThread, InterlockedOperations) {
  // Increment and decrement return the new value, the exchanges the old one. The value goes 5, 6,
  // 5, 15, 3, so adding 10 returns 5 and storing 3 returns 15.
  LONG volatile value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 10), 5);
  EXPECT_EQ(InterlockedExchange(&value, 3), 15);
  // The new value comes before the one compared with: 3 is not 4, so 9 is not stored.
  EXPECT_EQ(InterlockedCompareExchange(&value, 9, 4), 3);  // no match: unchanged
  EXPECT_EQ(value, 3);
  EXPECT_EQ(InterlockedCompareExchange(&value, 9, 3), 3);
  EXPECT_EQ(value, 9);
  int a = 0, b = 0;
  PVOID volatile pointer = &a;
  // The pointer holds &a and is compared with &b, so it stays; the exchange on the next line
  // therefore still returns &a.
  EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &b, &b), &a);
  EXPECT_EQ(InterlockedExchangePointer(&pointer, &b), &a);
  EXPECT_EQ(pointer, &b);

  LONG volatile shared = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // 4 threads times 50000 reach 200000 only if no increment is lost.
      for (int i = 0; i < 50000; ++i) InterlockedIncrement(&shared);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared, 200000);
}

}  // namespace
