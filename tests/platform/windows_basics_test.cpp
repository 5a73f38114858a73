// Window classes, the life of a window, what it carries, and finding it.
#include <latch>
#include <semaphore>
#include <set>
#include <thread>

#include "platform/WindowHostProcess.h"
#include "windows_fixture.h"

namespace {

using windowstest::MessageLog;
using windowstest::Procedure;
using windowstest::WindowsTest;

using WindowsBasics = WindowsTest;

// For classes the tests register themselves, where the default handling of messages is all that is
// needed.
LRESULT CALLBACK plainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(WindowsBasics, ClassesAreNamedWithoutCaseAndOutliveTheirWindowsOnly) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = plainProcedure;
  windowClass.lpszClassName = L"Hidden Class";
  const ATOM atom = RegisterClassW(&windowClass);
  ASSERT_NE(atom, 0);
  // The same name in another case counts as the same class, so the second registration fails and
  // the first stays in force.
  windowClass.lpszClassName = L"HIDDEN class";
  SetLastError(0);
  EXPECT_EQ(RegisterClassW(&windowClass), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  // The atom stands in for the class name; the window belongs to the class just as if it had been
  // named.
  const HWND window = CreateWindowExW(0, MAKEINTATOM(atom), L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  wchar_t name[8];
  // Eight characters leave room for seven and the terminator, so "Hidden Class" is cut just after
  // its space. The result counts the characters copied, not the length of the full name.
  EXPECT_EQ(GetClassNameW(window, name, 8), 7);
  EXPECT_STREQ(name, L"Hidden ");
  SetLastError(0);
  EXPECT_FALSE(UnregisterClassW(L"hidden class", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  // The window was all that held the class. Once it is gone the same call succeeds, and a repeat
  // reports a class that does not exist.
  DestroyWindow(window);
  EXPECT_TRUE(UnregisterClassW(L"hidden class", nullptr));
  SetLastError(0);
  EXPECT_FALSE(UnregisterClassW(L"hidden class", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  SetLastError(0);
  EXPECT_EQ(CreateWindowExW(0, L"Hidden Class", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(WindowsBasics, BadClassesAreRefused) {
  // Has to outlive the table below, which keeps only a pointer to its characters.
  const std::wstring longName(256, L'c');
  struct Case {
    const char* name;
    WNDPROC procedure;
    LPCWSTR className;
    int windowExtra;
  } cases[] = {
      {"no procedure", nullptr, L"A", 0},           {"no name", plainProcedure, nullptr, 0},
      {"empty name", plainProcedure, L"", 0},       {"name too long", plainProcedure, longName.c_str(), 0},
      {"negative extra", plainProcedure, L"B", -1}, {"extra too large", plainProcedure, L"C", 4097},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = c.procedure;
    windowClass.lpszClassName = c.className;
    windowClass.cbWndExtra = c.windowExtra;
    SetLastError(0);
    EXPECT_EQ(RegisterClassW(&windowClass), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST_F(WindowsBasics, CreationAndDestructionMessagesComeInOrder) {
  MessageLog log;
  LPVOID seenParameter = nullptr;
  // The window is given the address of this object, not a copy, so the object has to live until
  // the window is destroyed.
  Procedure procedure = [&](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    log.add(message);
    if (message == WM_CREATE) seenParameter = reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams;
    return DefWindowProcW(window, message, wParam, lParam);
  };
  // The creation parameter of the test class is the procedure itself.
  const HWND parent = windowstest::createWindow(&procedure, nullptr, 0, 0, L"Parent");
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(seenParameter, &procedure);
  MessageLog childLog;
  Procedure childProcedure = [&](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    childLog.add(message);
    // Puts a marker into the parent's log, so that this log shows where the other windows'
    // destruction falls among the parent's own messages. Adding WM_APP keeps the marker apart from
    // the parent's WM_DESTROY.
    if (message == WM_DESTROY) log.add(WM_APP + WM_DESTROY);
    return DefWindowProcW(window, message, wParam, lParam);
  };
  const HWND child = windowstest::createWindow(&childProcedure, parent, WS_CHILD, 5);
  const HWND owned = windowstest::createWindow(&childProcedure, parent);
  ASSERT_TRUE(child && owned);
  EXPECT_EQ(GetParent(child), parent);
  EXPECT_EQ(GetParent(owned), nullptr);  // owned, not a child (no WS_POPUP)
  // For a top-level window this index gives the owner, which GetParent above does not report.
  EXPECT_EQ(GetWindowLongPtrW(owned, GWLP_HWNDPARENT), reinterpret_cast<LONG_PTR>(parent));

  ASSERT_TRUE(DestroyWindow(parent));
  // An owned window goes before its owner gets WM_DESTROY, while a child goes after it but before
  // the parent's WM_NCDESTROY. The first marker is therefore the owned window's and the second the
  // child's.
  EXPECT_EQ(log.messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_APP + WM_DESTROY, WM_DESTROY,
                                               WM_APP + WM_DESTROY, WM_NCDESTROY}));
  // The two creations come first, child then owned. After that each window finishes with its own
  // WM_NCDESTROY before the next one starts on WM_DESTROY.
  EXPECT_EQ(childLog.messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_NCCREATE, WM_CREATE, WM_DESTROY,
                                                    WM_NCDESTROY, WM_DESTROY, WM_NCDESTROY}));
  for (const HWND window : {parent, child, owned}) EXPECT_FALSE(IsWindow(window));
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(parent));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowsBasics, RefusingCreationLeavesNoWindow) {
  for (const UINT refusing : {WM_NCCREATE, WM_CREATE}) {
    MessageLog log;
    Procedure procedure = [&](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      log.add(message);
      // The two messages refuse in different ways: WM_NCCREATE by returning FALSE, WM_CREATE by
      // returning -1. Zero from WM_CREATE would let the creation go on.
      if (message == refusing) return refusing == WM_NCCREATE ? FALSE : -1;
      return DefWindowProcW(window, message, wParam, lParam);
    };
    EXPECT_EQ(windowstest::createWindow(&procedure), nullptr);
    const auto seen = log.messages();
    // Even a window that never came to be gets WM_NCDESTROY last, so a procedure can release there
    // what it set up in WM_NCCREATE.
    EXPECT_EQ(seen.back(), WM_NCDESTROY);
    EXPECT_EQ(FindWindowW(windowstest::kClass, nullptr), nullptr);
  }
  SetLastError(0);
  // A child style without a parent is refused with an error of its own.
  EXPECT_EQ(windowstest::createWindow(nullptr, nullptr, WS_CHILD), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_TLW_WITH_WSCHILD);
}

TEST_F(WindowsBasics, HandlesAreNeverReused) {
  std::set<HWND> seen;
  for (int i = 0; i < 100; ++i) {
    const HWND window = windowstest::createWindow();
    // Each window is destroyed before the next is created, so a table that handed out freed slots
    // again would repeat a handle at once and fail the insertion.
    ASSERT_TRUE(seen.insert(window).second);
    // A window with this value could not be addressed alone: messages to it would go to all
    // top-level windows.
    EXPECT_NE(window, HWND_BROADCAST);
    DestroyWindow(window);
  }
}

TEST_F(WindowsBasics, OnlyTheOwnerThreadDestroysAndItsEndDestroysAll) {
  HWND window = nullptr;
  // The latch tells this thread that both windows exist and that the handle is written. The
  // semaphore then keeps the owner alive, since its end would take the windows with it before the
  // checks are made.
  std::latch created(1);
  std::binary_semaphore release(0);
  std::thread owner([&] {
    window = windowstest::createWindow();
    windowstest::createWindow(nullptr, window, WS_CHILD, 1);
    created.count_down();
    release.acquire();
  });
  created.wait();
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(window));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Looked up while the owner still runs: the refused destruction has left the child in place as
  // well.
  const HWND child = GetDlgItem(window, 1);
  EXPECT_NE(child, nullptr);
  release.release();
  // The owner never calls DestroyWindow. After the join both windows are gone, so the end of the
  // thread alone destroyed them.
  owner.join();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(IsWindow(child));
}

TEST_F(WindowsBasics, WindowDataStaysInItsBounds) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = plainProcedure;
  windowClass.lpszClassName = L"Extra";
  // Room for one pointer-sized value of 8 bytes at offset 4, which then ends exactly at byte 12.
  windowClass.cbWndExtra = 12;
  ASSERT_NE(RegisterClassW(&windowClass), 0);
  const HWND window = CreateWindowExW(0, L"Extra", L"", WS_BORDER, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);

  EXPECT_EQ(SetWindowLongPtrW(window, GWLP_USERDATA, 0x1234), 0);
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 0x1234);
  // The result is the value held before; zero shows that the extra bytes start out cleared.
  EXPECT_EQ(SetWindowLongPtrW(window, 4, -2), 0);
  EXPECT_EQ(GetWindowLongPtrW(window, 4), -2);
  EXPECT_EQ(GetWindowLongW(window, 8), -1);  // the high half of the value above
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), WS_BORDER);
  // Offset 5 would need bytes up to 13, 12 begins past the end, and -100 is none of the predefined
  // negative indexes. The error code is what tells these zeros from a stored zero.
  for (const int index : {5, 12, -100}) {
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrW(window, index), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  }
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrW(nullptr, GWLP_USERDATA), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowsBasics, CaptionsGoThroughTheProcedureAndAreCutToTheBuffer) {
  Procedure boasting = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
    return message == WM_GETTEXT ? 1000 : result;  // claims more than it copied
  };
  const HWND window = windowstest::createWindow(&boasting, nullptr, 0, 0, L"First");
  wchar_t text[16];
  // The procedure claims 1000 characters, but the result stays within the 15 that fit beside the
  // terminator. A caller may thus use it as an index into its buffer.
  EXPECT_LE(GetWindowTextW(window, text, 16), 15);
  EXPECT_STREQ(text, L"First");
  EXPECT_TRUE(SetWindowTextW(window, L"Second caption"));
  // The procedure changes only its answer to WM_GETTEXT, so the length is still the true one.
  EXPECT_EQ(GetWindowTextLengthW(window), 14);
  wchar_t small[4] = {L'x', L'x', L'x', L'x'};
  EXPECT_EQ(GetWindowTextW(window, small, 4), 3);
  EXPECT_STREQ(small, L"Sec");
  // With no room even for a terminator nothing is copied.
  EXPECT_EQ(GetWindowTextW(window, small, 0), 0);
  EXPECT_EQ(FindWindowW(nullptr, L"Second caption"), window);
}

TEST_F(WindowsBasics, FindAndEnumerateSeeTopLevelWindowsOfEveryProcess) {
  const HWND first = windowstest::createWindow(nullptr, nullptr, 0, 0, L"Setup");
  const HWND child = windowstest::createWindow(nullptr, first, WS_CHILD, 7, L"No");
  // Has the same caption as the others, to show that the searches below skip a message-only window
  // unless they ask under HWND_MESSAGE.
  const HWND hidden = windowstest::createWindow(nullptr, HWND_MESSAGE, 0, 0, L"Setup");
  platform::WindowHostProcess other(0x4242);
  auto options = windowstest::hostWindow(L"Setup");
  options.className = L"Wizard";
  const HWND foreign = other.createWindow(options);
  ASSERT_TRUE(first && child && hidden && foreign);

  // Front first: the newest, until one is brought forward.
  EXPECT_EQ(FindWindowW(nullptr, L"Setup"), foreign);
  // The class narrows the search to this process's window although the other process's is in
  // front. Unlike captions, class names match in any case.
  EXPECT_EQ(FindWindowW(L"testwindow", L"Setup"), first);
  EXPECT_EQ(FindWindowW(nullptr, L"setup"), nullptr);  // captions compare exactly
  EXPECT_EQ(FindWindowW(nullptr, L"No"), nullptr);     // a child is not top-level
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, nullptr, L"Setup"), hidden);
  EXPECT_EQ(FindWindowExW(first, nullptr, nullptr, L"No"), child);
  // The search goes on behind the window given, so passing the last result back walks through all
  // the matches.
  EXPECT_EQ(FindWindowExW(nullptr, foreign, nullptr, L"Setup"), first);
  EXPECT_EQ(GetDlgItem(first, 7), child);
  EXPECT_EQ(GetDlgCtrlID(child), 7);
  SetLastError(0);
  EXPECT_EQ(GetDlgItem(first, 8), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);

  EXPECT_TRUE(SetForegroundWindow(child));  // brings its top-level window forward
  EXPECT_EQ(GetForegroundWindow(), first);
  std::vector<HWND> order;
  // The callback captures nothing, so the list travels through the LPARAM. Returning TRUE asks for
  // the next window.
  EXPECT_TRUE(EnumWindows(
      [](HWND window, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&order)));
  // The order is front to back, with first now ahead of the newer window. Neither the child nor
  // the message-only window appears.
  EXPECT_EQ(order, (std::vector<HWND>{first, foreign}));
  // A callback that returns FALSE stops the enumeration, and EnumWindows passes that on as its own
  // result.
  EXPECT_FALSE(EnumWindows([](HWND, LPARAM) -> BOOL { return FALSE; }, 0));

  DWORD processId = 0;
  EXPECT_EQ(GetWindowThreadProcessId(foreign, &processId), other.threadId());
  EXPECT_EQ(processId, 0x4242u);
  EXPECT_EQ(GetWindowThreadProcessId(first, &processId), GetCurrentThreadId());
  EXPECT_EQ(processId, GetCurrentProcessId());
}

TEST_F(WindowsBasics, AnotherProcessesWindowIsReadDirectlyAndNotChangedFromHere) {
  platform::WindowHostProcess other(0x4243);
  const HWND foreign = other.createWindow(windowstest::hostWindow(L"Their title"));
  wchar_t text[32];
  // The caption is read without the help of the window's procedure, so a process that does not
  // answer cannot hold up the caller.
  EXPECT_EQ(GetWindowTextW(foreign, text, 32), 11);
  EXPECT_STREQ(text, L"Their title");
  EXPECT_TRUE(other.received(foreign).empty());  // no WM_GETTEXT was sent
  SetLastError(0);
  EXPECT_EQ(SetWindowLongPtrW(foreign, GWLP_USERDATA, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(WindowsBasics, DefaultProcedureClosesOnCloseAndSystemClose) {
  // SC_CLOSE is turned into WM_CLOSE by the default procedure, and that destroys the window, so
  // both end the same way.
  for (const auto& [message, wParam] : {std::pair<UINT, WPARAM>{WM_CLOSE, 0}, {WM_SYSCOMMAND, SC_CLOSE}}) {
    const HWND window = windowstest::createWindow();
    EXPECT_EQ(SendMessageW(window, message, wParam, 0), 0);
    EXPECT_FALSE(IsWindow(window));
  }
  const HWND window = windowstest::createWindow();
  // The result tells whether the window was visible before, not whether the call worked: FALSE on
  // first showing, TRUE on hiding it again.
  EXPECT_FALSE(ShowWindow(window, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(ShowWindow(window, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(window));
}

}  // namespace
