/*
 * Exercises the helpers around status and progress callbacks and the functors that run a call on a
 * thread of its own. Proxies stand between a caller and a callback, absorbing exceptions or
 * rescaling percentages, while the synchronizer turns a completion reported elsewhere into a
 * blocking wait. The largest test joins these parts: a functor on a second thread sends a window
 * message, the waiting thread serves it inside wait(), and the window procedure reports the result
 * that ends the wait. Objects handed to a thread live on the test's stack, so the tests wait for
 * the thread before leaving or reading them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Machine.h"
#include "vorn/FunctionCall.h"
#include "vorn/ProgressCallback.h"
#include "vorn/StatusCallbackSynchronizer.h"
#include "win/User.h"

namespace {

using namespace vorn;

class RecordingProgress : public CProgressCallback {
 public:
  void onProgress(WORD percent) override { values.push_back(percent); }
  std::vector<WORD> values;
};

class ThrowingProgress : public CProgressCallback {
 public:
  void onProgress(WORD) override { throw std::runtime_error("progress"); }
};

class ThrowingStatus : public CStatusCallback {
 public:
  void onDone(STATUS) override { throw std::runtime_error("done"); }
  // Throws an int, which a handler for std::exception would miss, so the proxy has to catch
  // everything.
  void onError(STATUS, LPCSTR) override { throw 42; }
};

TEST(SafeProxies, SwallowWhatTheCallbackThrowsAndToleratePassingNull) {
  ThrowingStatus status;
  CStatusCallbackSafeProxy statusProxy(&status);
  EXPECT_NO_THROW(statusProxy.onDone(STATUS_OK));
  EXPECT_NO_THROW(statusProxy.onError(STATUS_ERROR, "failed"));

  ThrowingProgress progress;
  CProgressCallbackSafeProxy progressProxy(&progress);
  EXPECT_NO_THROW(progressProxy.onProgress(50));

  CStatusCallbackSafeProxy noStatus(nullptr);
  CProgressCallbackSafeProxy noProgress(nullptr);
  EXPECT_NO_THROW(noStatus.onDone(STATUS_OK));
  EXPECT_NO_THROW(noStatus.onError(STATUS_ERROR, nullptr));
  EXPECT_NO_THROW(noProgress.onProgress(1));

  RecordingProgress recording;
  CProgressCallbackSafeProxy forwarding(&recording);
  forwarding.onProgress(7);
  EXPECT_EQ(recording.values, std::vector<WORD>{7});
}

// The result is from + (to - from) * percent * 0.01f with the fraction cut off. As the float lies
// just below 0.01, 10..60 at 50 gives 10 + 24.99... = 34, and 0..100 at 100 gives 99.
TEST(CProgressCallbackScopeProxy, MapsThroughTheSinglePrecisionHundredth) {
  struct Case {
    DWORD from;
    DWORD to;
    WORD percent;
    WORD forwarded;
  };
  const Case cases[] = {
      {20, 80, 0, 20},   {20, 80, 50, 49},  // 60 * 50 * 0.0099999998 = 29.99...
      {0, 100, 100, 99}, {10, 60, 50, 34},  {0, 100, 0, 0},
      {0, 100, 1, 0},    {50, 100, 100, 99}, {0, 1000, 100, 100},  // capped at 100
      {0, 0xFFFFFFFF, 100, 100},
  };
  for (const Case& c : cases) {
    // A new recorder per case, so the size check proves that one call forwards exactly one value.
    RecordingProgress recording;
    CProgressCallbackScopeProxy proxy(&recording, c.from, c.to);
    proxy.onProgress(c.percent);
    ASSERT_EQ(recording.values.size(), 1u);
    EXPECT_EQ(recording.values[0], c.forwarded) << c.from << ".." << c.to << " at " << c.percent;
  }
  CProgressCallbackScopeProxy none(nullptr, 0, 100);
  EXPECT_NO_THROW(none.onProgress(50));
}

class Synchronizer : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Machine::instance().reset();
    // With a scaled machine clock, the times given to wait() are machine milliseconds and not real
    // ones.
    platform::Machine::instance().clock().setScale(1000.0);
  }
};

// A wait does not use the result up: the second call finds it again.
TEST_F(Synchronizer, AResultDeliveredBeforeTheWaitIsReturnedAtOnceAndAgain) {
  CStatusCallbackSynchronizer synchronizer;
  synchronizer.onDone(STATUS_OK_ALREADY_IN_STATE);
  EXPECT_EQ(synchronizer.wait(), STATUS_OK_ALREADY_IN_STATE);
  EXPECT_EQ(synchronizer.wait(), STATUS_OK_ALREADY_IN_STATE);
}

// Running out of time is not stored as a result, so one that arrives afterwards is still delivered
// by the next wait.
TEST_F(Synchronizer, ABoundedWaitWithoutResultAnswersTheErrorStatus) {
  CStatusCallbackSynchronizer synchronizer;
  EXPECT_EQ(synchronizer.wait(500), STATUS_ERROR);  // 500 machine ms
  synchronizer.onError(STATUS_COMMUNICATION_FAILURE, nullptr);
  EXPECT_EQ(synchronizer.wait(500), STATUS_COMMUNICATION_FAILURE);
}

// The completion comes from another thread once the waiter is inside its
// loop: that thread's message, sent to the waiter's window, is served only
// while the waiter takes messages.
struct Completion {
  CStatusCallbackSynchronizer* synchronizer;
  STATUS status;
  bool error;
};

// Both lie in the WM_APP range, which is free for an application's own messages. WM_COMPLETE is
// sent and carries the result; WM_POSTED is posted and has to stay in the queue.
constexpr UINT WM_COMPLETE = WM_APP + 1;
constexpr UINT WM_POSTED = WM_APP + 2;
std::atomic<int> g_postedDispatched{0};

// Runs on the thread that created the window, the one inside wait(), although the message comes
// from another thread.
LRESULT CALLBACK completionWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_POSTED) ++g_postedDispatched;
  if (message != WM_COMPLETE) return DefWindowProcW(window, message, wParam, lParam);
  // The pointer stays valid because SendMessageW holds the sender until this procedure returns.
  const auto* completion = reinterpret_cast<const Completion*>(lParam);
  if (completion->error) {
    completion->synchronizer->onError(completion->status, "failed");
  } else {
    completion->synchronizer->onDone(completion->status);
  }
  return 0;
}

struct CompletionSender {
  HWND window;
  const Completion* completion;
  // Returns once the window's thread has handled the message, so this thread cannot end unless the
  // waiter serves sent messages.
  void send() { SendMessageW(window, WM_COMPLETE, 0, reinterpret_cast<LPARAM>(completion)); }
};

TEST_F(Synchronizer, WaitHoldsQueuedMessagesUndispatchedUntilTheResultAndQueuesThemAgain) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = completionWindow;
  windowClass.lpszClassName = L"SynchronizerTestWindow";
  ASSERT_NE(RegisterClassW(&windowClass), 0);
  // A message-only window gets no broadcasts and is not shown, which keeps foreign messages out of
  // the exact queue checks below.
  HWND window = CreateWindowExW(0, L"SynchronizerTestWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                nullptr);
  ASSERT_NE(window, nullptr);

  CStatusCallbackSynchronizer synchronizer;
  const Completion rounds[] = {{&synchronizer, STATUS_OK, false},
                               {&synchronizer, STATUS_COMMUNICATION_FAILURE, true}};
  for (const Completion& completion : rounds) {
    ASSERT_TRUE(PostMessageW(window, WM_POSTED, 1, 0));
    // Addressed to the thread and not to a window, so dispatching it would lose it. wParam 1 and 2
    // mark the order of posting.
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_POSTED, 2, 0));
    CompletionSender sender{window, &completion};
    HANDLE thread = StartFunctionCallThread(
        new TMethodFunctor<CompletionSender*, void (CompletionSender::*)()>(&sender, &CompletionSender::send));
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(synchronizer.wait(), completion.status);
    // The sender object lives in this round's scope, so the thread must have ended before the
    // round does.
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);

    EXPECT_EQ(g_postedDispatched.load(), 0) << "dispatched during the wait";
    // The posted messages are queued again, in their order, for the thread's own loop.
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, window);
    EXPECT_EQ(msg.message, WM_POSTED);
    EXPECT_EQ(msg.wParam, 1u);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(msg.message, WM_POSTED);
    EXPECT_EQ(msg.wParam, 2u);
    // An empty queue shows that neither message was put back twice, and lets the next round begin
    // with its own two.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  }
  // The window goes first, since a class cannot be unregistered while one of its windows exists.
  DestroyWindow(window);
  UnregisterClassW(L"SynchronizerTestWindow", nullptr);
}

class RecordingStatus : public CStatusCallback {
 public:
  void onDone(STATUS status) override {
    done = status;
    threadId = GetCurrentThreadId();
  }
  void onError(STATUS status, LPCSTR) override { error = status; }
  STATUS done = STATUS_ERROR;
  STATUS error = STATUS_ERROR;
  DWORD threadId = 0;
};

TEST(StartStatusCallbackThread, CallsTheMemberOnAThreadOfItsOwn) {
  RecordingStatus callback;
  // The pointer names the base class's member; as it is virtual, the call reaches the override in
  // RecordingStatus.
  HANDLE thread = StartStatusCallbackThread(&callback, &CStatusCallback::onDone, STATUS_OK_ALREADY_IN_STATE);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // Starts as a value other than 0, so the 0 checked below must come from the thread.
  DWORD exitCode = STILL_ACTIVE;
  EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
  EXPECT_EQ(exitCode, 0u);
  CloseHandle(thread);
  EXPECT_EQ(callback.done, STATUS_OK_ALREADY_IN_STATE);
  // 0 is no valid thread ID, so another value proves that onDone ran.
  EXPECT_NE(callback.threadId, 0u);
  EXPECT_NE(callback.threadId, GetCurrentThreadId());
}

struct Target {
  void record(int a, std::wstring b, std::shared_ptr<int> c) { seen = std::to_wstring(a) + b + std::to_wstring(*c); }
  void fail(std::shared_ptr<int>) { throw std::runtime_error("fails on its thread"); }
  std::wstring seen;
};

TEST(MethodFunctor, CallsTheMemberWithTheBoundCopiesAndNothingWhenUnset) {
  Target target;
  auto shared = std::make_shared<int>(3);
  // The arguments are bound when the functor is built and passed on by call(): 1, "-2-" and the
  // shared 3 join to "1-2-3".
  MethodFunctor3<Target*, decltype(&Target::record), int, std::wstring, std::shared_ptr<int>> call(
      &target, &Target::record, 1, L"-2-", shared);
  call.call();
  EXPECT_EQ(target.seen, L"1-2-3");

  MethodFunctor3<Target*, decltype(&Target::record), int, std::wstring, std::shared_ptr<int>> noObject(
      nullptr, &Target::record, 1, L"", shared);
  MethodFunctor3<Target*, decltype(&Target::record), int, std::wstring, std::shared_ptr<int>> noMember(
      &target, nullptr, 1, L"", shared);
  // Emptied first, so that any call made through a functor lacking its object or its member would
  // leave text behind.
  target.seen.clear();
  noObject.call();
  noMember.call();
  EXPECT_EQ(target.seen, L"");
}

// The functor's exception ends on its thread, which still deletes it (and
// the copies it holds) and exits normally.
TEST(StartFunctionCallThread, AThrowingCallEndsItsThreadNormallyAndIsDeleted) {
  Target target;
  auto shared = std::make_shared<int>(0);
  HANDLE thread = StartFunctionCallThread(
      new MethodFunctor1<Target*, decltype(&Target::fail), std::shared_ptr<int>>(&target, &Target::fail, shared));
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD exitCode = STILL_ACTIVE;
  EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
  EXPECT_EQ(exitCode, 0u);
  CloseHandle(thread);
  // The functor held a second reference; a count of 1 after the thread's end shows that it was
  // deleted despite the exception.
  EXPECT_EQ(shared.use_count(), 1);

  // Without a functor no thread is started, and there is no handle to close.
  EXPECT_EQ(StartFunctionCallThread(nullptr), nullptr);
}

}  // namespace
