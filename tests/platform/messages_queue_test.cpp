// One thread's queue: what PeekMessageW and GetMessageW take and in which
// order, WM_QUIT, limits, MsgWaitForMultipleObjects and timers on the
// machine's (scaled) clock.
#include <latch>
#include <semaphore>
#include <thread>

#include "windows_fixture.h"

namespace {

using windowstest::WindowsTest;

using MessagesQueue = WindowsTest;

// As a filter this matches only messages without a window, while a null filter matches those of
// every window of the thread as well.
const HWND kThreadMessages = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// One filter and the message it should find. A range of 0 to 0 means no restriction by number.
struct FilterCase {
  const char* name;
  int window;  // index into the windows below; -1 none, -2 thread messages only
  UINT first;
  UINT last;
  UINT expected;  // 0: nothing matches
};

TEST_F(MessagesQueue, PeekTakesTheFirstMessageTheFilterMatches) {
  const HWND parent = windowstest::createWindow();
  const HWND child = windowstest::createWindow(nullptr, parent, WS_CHILD, 1);
  const HWND other = windowstest::createWindow();
  const HWND windows[] = {parent, child, other};

  // Each row meets the same four messages, posted in the order other, child, parent, thread.
  // Filtering on the parent therefore finds the child's WM_USER + 2, which was posted before the
  // parent's own. The last row finds nothing, because the window's only message is WM_USER + 1 and
  // the range starts at WM_USER + 4.
  const FilterCase cases[] = {
      {"any", -1, 0, 0, WM_USER + 1},
      {"range", -1, WM_USER + 3, WM_USER + 4, WM_USER + 3},
      {"window and its children", 0, 0, 0, WM_USER + 2},
      {"child alone", 1, 0, 0, WM_USER + 2},
      {"thread messages", -2, 0, 0, WM_USER + 4},
      {"window and range", 2, WM_USER + 4, WM_USER + 9, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(PostMessageW(other, WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostMessageW(child, WM_USER + 2, 0, 0));
    ASSERT_TRUE(PostMessageW(parent, WM_USER + 3, 0, 0));
    ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 4, 0, 0));
    const HWND filter = c.window == -1 ? nullptr : c.window == -2 ? kThreadMessages : windows[c.window];
    MSG message{};
    // PM_NOREMOVE leaves it for the removing call to take again.
    const BOOL kept = PeekMessageW(&message, filter, c.first, c.last, PM_NOREMOVE);
    // Saved now, since the removing call writes into the same structure.
    const UINT keptMessage = message.message;
    const BOOL taken = PeekMessageW(&message, filter, c.first, c.last, PM_REMOVE);
    EXPECT_EQ(kept, taken);
    EXPECT_EQ(taken ? message.message : 0u, c.expected);
    EXPECT_EQ(taken ? keptMessage : 0u, c.expected);
    // Empties the queue, so that messages left by one row cannot match in the next.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
}

TEST_F(MessagesQueue, QuitComesAfterThePostedMessagesAndEndsGetMessage) {
  const HWND window = windowstest::createWindow();
  PostMessageW(window, WM_USER + 1, 0, 0);
  // Sets a quit state on the queue rather than adding an entry at its end, which is why the
  // message posted afterwards still comes out first.
  PostQuitMessage(3);
  PostMessageW(window, WM_USER + 2, 0, 0);

  MSG message;
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
  EXPECT_EQ(message.message, WM_USER + 1);
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
  EXPECT_EQ(message.message, WM_USER + 2);
  // Outside the range, and taken all the same.
  EXPECT_EQ(GetMessageW(&message, nullptr, WM_USER, WM_USER + 10), FALSE);
  EXPECT_EQ(message.message, WM_QUIT);
  // The structure is filled in although GetMessageW returns FALSE, and wParam carries the exit
  // code.
  EXPECT_EQ(message.wParam, 3u);
  // The quit state is used up by being reported once.
  EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));

  // A posted WM_QUIT ends GetMessageW too.
  PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 4, 0);
  EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), FALSE);
  EXPECT_EQ(message.wParam, 4u);
}

TEST_F(MessagesQueue, FilterOnAWindowOfAnotherThreadFails) {
  HWND foreign = nullptr;
  // The join matters: only after the thread has ended is the handle known to name a destroyed
  // window.
  std::thread([&] { foreign = windowstest::createWindow(); }).join();  // gone with its thread
  HWND alive = nullptr;
  std::latch created(1);
  std::binary_semaphore done(0);
  // Stays blocked after creating its window, because the window would vanish with the thread and
  // the second case would repeat the first.
  std::thread owner([&] {
    alive = windowstest::createWindow();
    created.count_down();
    done.acquire();
  });
  created.wait();

  MSG message;
  for (const HWND window : {foreign, alive}) {
    SetLastError(0);
    // The error is -1 and not FALSE, so a loop that only tests for non-zero would take it for a
    // message.
    EXPECT_EQ(GetMessageW(&message, window, 0, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(PeekMessageW(&message, window, 0, 0, PM_REMOVE));
  }
  done.release();
  owner.join();
}

TEST_F(MessagesQueue, ThreadMessagesNeedAQueueAndAreNotDispatched) {
  DWORD bare = 0;
  std::latch started(1);
  std::binary_semaphore done(0);
  std::thread idle([&] {
    bare = GetCurrentThreadId();  // never touches a window function
    started.count_down();
    done.acquire();
  });
  // Also makes the thread's id, written before the count-down, visible here.
  started.wait();
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(bare, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  done.release();
  idle.join();

  // The usual way to give a thread its queue.
  MSG message;
  // Finds nothing, but calling a message function gives this thread its queue, without which the
  // post below would fail like the one to the idle thread.
  EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE));
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 5, 6));
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.hwnd, nullptr);
  EXPECT_EQ(message.wParam, 5u);
  // Without a window there is no procedure to call, so the result is 0.
  EXPECT_EQ(DispatchMessageW(&message), 0);
}

TEST_F(MessagesQueue, AFullQueueRefusesPostsUntilOneIsTaken) {
  const HWND window = windowstest::createWindow();
  // Numbers the messages through wParam, so the later peek can show that the oldest one, number 0,
  // made the room.
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostMessageW(window, WM_USER, static_cast<WPARAM>(i), 0));
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(window, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.wParam, 0u);
  EXPECT_TRUE(PostMessageW(window, WM_USER, 0, 0));
}

TEST_F(MessagesQueue, MsgWaitWakesForNewInputOnly) {
  const HWND window = windowstest::createWindow();
  ASSERT_TRUE(PostMessageW(window, WM_USER, 0, 0));
  // With no handles, input has index 0, so WAIT_OBJECT_0 here means input and not an object.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);

  // Seen by a peek, the message is no longer new...
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT), WAIT_TIMEOUT);
  // ...unless any input counts.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 1000, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
  // A mask without posted messages ignores it.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 1000, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE), WAIT_TIMEOUT);

  // A handle comes first, input second.
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
  ResetEvent(event);
  // Input takes the index after the last handle: one handle, so WAIT_OBJECT_0 + 1.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0 + 1);

  // Input posted by another thread wakes a wait without limit.
  std::thread poster([window] { PostMessageW(window, WM_USER + 1, 0, 0); });
  // The first message is still queued but was already seen by the peek, so only the new post can
  // end this wait.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
  poster.join();
  CloseHandle(event);

  SetLastError(0);
  // Input takes one of the 64 places, which leaves room for 63 handles at most.
  EXPECT_EQ(MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(MessagesQueue, TimerFiresAfterItsPeriodOnTheMachineClock) {
  auto& clock = platform::Machine::instance().clock();
  const HWND window = windowstest::createWindow();
  const auto start = clock.nowMs();
  ASSERT_EQ(SetTimer(window, 7, 60000, nullptr), 7u);

  MSG message;
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
  EXPECT_EQ(message.hwnd, window);
  EXPECT_EQ(message.message, WM_TIMER);
  EXPECT_EQ(message.wParam, 7u);
  // Only a lower bound: the message may be late but not early.
  EXPECT_GE(clock.nowMs() - start, 60000u);
}

TEST_F(MessagesQueue, DueTimerWaitsBehindPostedMessagesAndFiresOnceWhenLate) {
  auto& clock = platform::Machine::instance().clock();
  const HWND window = windowstest::createWindow();
  ASSERT_NE(SetTimer(window, 1, 1000, nullptr), 0u);
  // The timer falls due at 1000, 2000, 3000, 4000 and 5000 ms with nobody fetching. The peeks
  // below must find a single WM_TIMER for all of them, and only after the posted message.
  Sleep(5500);  // five periods late
  PostMessageW(window, WM_USER, 0, 0);

  // Machine time almost stops, so nothing else falls due below.
  clock.setScale(0.001);
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_USER);
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_TIMER);
  EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  // At a scale of 0.001 the 3000 ms wait below would last 3,000,000 real milliseconds; at 1000 it
  // lasts about 3.
  clock.setScale(1000.0);

  EXPECT_TRUE(KillTimer(window, 1));
  // Three periods without a timer message show that the timer is really gone.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 3000, QS_TIMER), WAIT_TIMEOUT);
  SetLastError(0);
  EXPECT_FALSE(KillTimer(window, 1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Global because a timer procedure is a plain function with no context argument. The test clears
// it before use.
std::vector<UINT_PTR> g_timerCalls;

void CALLBACK recordTimer(HWND, UINT message, UINT_PTR id, DWORD) {
  if (message == WM_TIMER) g_timerCalls.push_back(id);
}

TEST_F(MessagesQueue, ThreadTimerCallsItsProcedureWhenDispatched) {
  g_timerCalls.clear();
  // Without a window the id passed in is not kept for a new timer: the system picks one and
  // returns it. Passing that id again replaces the timer instead of adding a second.
  const UINT_PTR id = SetTimer(nullptr, 0, 1000, recordTimer);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(SetTimer(nullptr, id, 2000, recordTimer), id);  // same timer, new period

  MSG message;
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
  EXPECT_EQ(message.hwnd, nullptr);
  EXPECT_EQ(message.message, WM_TIMER);
  // The message carries the procedure's address in lParam, and dispatching calls it directly,
  // since there is no window.
  DispatchMessageW(&message);
  EXPECT_EQ(g_timerCalls, std::vector<UINT_PTR>{id});

  // A WM_TIMER whose lParam names no live timer's procedure calls nothing.
  KillTimer(nullptr, id);
  // Replays the message fetched earlier, which still holds the id and procedure of the timer just
  // killed.
  DispatchMessageW(&message);
  EXPECT_EQ(g_timerCalls.size(), 1u);
}

TEST_F(MessagesQueue, DestroyedWindowTakesItsMessagesAndTimersAlong) {
  const HWND window = windowstest::createWindow();
  PostMessageW(window, WM_USER, 0, 0);
  SetTimer(window, 1, 1000, nullptr);
  ASSERT_TRUE(DestroyWindow(window));
  MSG message;
  EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  // Long enough for three periods of the 1000 ms timer, had it outlived its window.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 3000, QS_ALLINPUT), WAIT_TIMEOUT);
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(window, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace
