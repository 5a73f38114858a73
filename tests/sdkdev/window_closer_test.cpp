// The closer of the system's pop-ups: each of the three found by its caption
// and closed, the shell's prompt by its No button, a window that never
// closes given up at the bound, the captions taken from the system's
// resources or their defaults, several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SdkMachineTest.h"
#include "TestSupport.h"
#include "platform/Machine.h"
#include "platform/ModuleTable.h"
#include "platform/OsProfile.h"
#include "platform/ResourceTable.h"
#include "platform/SystemPopups.h"
#include "platform/WindowHostProcess.h"
#include "platform/WindowManager.h"
#include "reconnect/WindowCloser.h"
#include "vorn/SDK.h"

namespace {

using namespace vorn;
using Host = platform::WindowHostProcess;

constexpr const wchar_t* UNSAFE_REMOVAL = L"Unsafe Removal of Device";
constexpr const wchar_t* NEW_HARDWARE = L"Found New Hardware Wizard";
constexpr const wchar_t* SHELL_PROMPT = L"Removable Disk";  // the machine's string 4272

class WindowCloserTest : public sdktest::SdkMachineTest {
 protected:
  void SetUp() override {
    // The base SetUp comes first, since the clock and the host process below belong to the machine
    // it prepares.
    SdkMachineTest::SetUp();
    // The pauses between attempts stay long enough for the pop-ups' process.
    platform::Machine::instance().clock().setScale(10.0);
    m_host = std::make_unique<Host>(0x7300);
  }
  void TearDown() override {
    // The host and its windows go before the machine they run on is torn down.
    m_host.reset();
    SdkMachineTest::TearDown();
  }
  platform::OsProfile profile() const override { return platform::OsProfile::windowsXP(2); }

  // A top-level window of the stand-in process that SC_CLOSE closes, unless
  // it is deaf.
  HWND popup(const std::wstring& caption, bool deaf = false) {
    Host::WindowOptions options;
    options.caption = caption;
    options.style = WS_POPUP | WS_CAPTION;
    // `deaf` is captured by value because the handler outlives this call.
    options.handler = [deaf](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      // Windows uses the low four bits of a WM_SYSCOMMAND wParam itself, so they are masked off:
      // 0xF062 still counts as SC_CLOSE, 0xF060.
      if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        if (!deaf) DestroyWindow(window);
        // A deaf window answers too; passing the message on to DefWindowProcW would close it after
        // all.
        return 0;
      }
      return DefWindowProcW(window, message, wParam, lParam);
    };
    return m_host->createWindow(options);
  }
  // The shell's prompt: deaf to SC_CLOSE, closed by a button up on its No.
  std::pair<HWND, HWND> prompt(const std::wstring& caption) {
    // The window is deaf, so a click on the button is what ends it.
    const HWND window = popup(caption, true);
    Host::WindowOptions options;
    options.className = L"Button";
    options.style = WS_CHILD | WS_VISIBLE;
    options.parent = window;
    options.id = IDNO;
    options.handler = [window](HWND button, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (message == WM_LBUTTONUP) {
        // Destroying the parent takes the button with it, so both handles are dead afterwards.
        DestroyWindow(window);
        return 0;
      }
      return DefWindowProcW(button, message, wParam, lParam);
    };
    return {window, m_host->createWindow(options)};
  }
  // The messages of `kinds` that the stand-in's window received, in order,
  // once it has taken everything posted to it so far.
  std::vector<Host::ReceivedMessage> received(HWND window, std::vector<UINT> kinds) const {
    // A destroyed window can take no marker, so its log is read as it stands.
    if (IsWindow(window)) {
      const UINT marker = WM_APP + 7;
      // Each call uses a new ticket, so a marker left in the log by an earlier call is not
      // mistaken for this one.
      const WPARAM ticket = ++m_markers;
      // Posted messages are taken in order. Once the marker shows up in the log, those posted to
      // the window before it have been handled.
      PostMessageW(window, marker, ticket, 0);
      const auto seen = [&] {
        for (const auto& message : m_host->received(window))
          if (message.message == marker && message.wParam == ticket) return true;
        return false;
      };
      while (!seen()) std::this_thread::yield();
    }
    // The filter runs through the log in order, so callers may check sequence as well as number.
    std::vector<Host::ReceivedMessage> found;
    for (const auto& message : m_host->received(window))
      if (std::find(kinds.begin(), kinds.end(), message.message) != kinds.end()) found.push_back(message);
    return found;
  }
  static bool present(const wchar_t* caption) { return FindWindowW(nullptr, caption) != nullptr; }

  std::unique_ptr<Host> m_host;
  // Mutable because received is const yet has to draw a new ticket.
  mutable WPARAM m_markers = 0;
};

TEST_F(WindowCloserTest, NothingPresentAnswersFalseAfterTheSecondLook) {
  CWindowCloser closer;
  const DWORD start = GetTickCount();
  EXPECT_FALSE(closer.closeWindow());
  // The false answer alone would also fit a closer that looks once; the elapsed second shows the
  // pause before the second look.
  EXPECT_GE(GetTickCount() - start, 1000u);
}

TEST_F(WindowCloserTest, ClosesThePopupsOfTheSystem) {
  auto& popups = platform::SystemPopups::instance();
  popups.setKnobs({.unsafeRemoval = true, .shellPrompt = true, .newHardware = true, .deaf = false});
  popups.surpriseRemoval();
  popups.newHardware();
  popups.volumeArrived([] { return true; });
  // The pop-ups appear asynchronously, so they must be up before their presence is asserted and
  // the closer starts.
  popups.waitIdle();
  for (const wchar_t* caption : {UNSAFE_REMOVAL, NEW_HARDWARE, SHELL_PROMPT}) ASSERT_TRUE(present(caption)) << caption;
  sdktest::DebugCapture capture;
  CWindowCloser closer;
  EXPECT_TRUE(closer.closeWindow());
  // Their process may still be taking the windows down when closeWindow returns, hence the second
  // wait.
  popups.waitIdle();
  for (const wchar_t* caption : {UNSAFE_REMOVAL, NEW_HARDWARE, SHELL_PROMPT}) EXPECT_FALSE(present(caption)) << caption;
  EXPECT_EQ(capture.linesWith(L"WindowCloser::closeWindow was call").size(), 1u);
  EXPECT_FALSE(capture.linesWith(L"CWindowCloser::closeWindow Found ButtonNo ").empty());
}

TEST_F(WindowCloserTest, TheShellsPromptGetsCloseThenTheMouseOnItsNoButton) {
  const auto [window, no] = prompt(SHELL_PROMPT);
  CWindowCloser closer;
  EXPECT_TRUE(closer.closeWindow());
  EXPECT_FALSE(IsWindow(window));
  // SC_CLOSE is tried once although the prompt ignores it; the mouse messages on the button then
  // close it.
  const auto closes = received(window, {WM_SYSCOMMAND});
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].wParam, static_cast<WPARAM>(SC_CLOSE));
  const auto mouse = received(no, {WM_LBUTTONDBLCLK, WM_LBUTTONUP});
  ASSERT_EQ(mouse.size(), 2u);
  EXPECT_EQ(mouse[0].message, static_cast<UINT>(WM_LBUTTONDBLCLK));
  EXPECT_EQ(mouse[1].message, static_cast<UINT>(WM_LBUTTONUP));
  for (const auto& message : mouse) {
    EXPECT_EQ(message.wParam, 5u);
    EXPECT_EQ(message.lParam, 5);
  }
}

TEST_F(WindowCloserTest, AWindowThatNeverClosesIsGivenUpAtTheBound) {
  const HWND deaf = popup(NEW_HARDWARE, true);
  sdktest::DebugCapture capture;
  CWindowCloser closer;
  // True means that a pop-up was found, not that it was closed.
  EXPECT_TRUE(closer.closeWindow());
  EXPECT_TRUE(IsWindow(deaf));
  // One SC_CLOSE goes out per attempt, so the number of them shows the bound. The window is still
  // alive, so received waits until the last one is in the log.
  EXPECT_EQ(received(deaf, {WM_SYSCOMMAND}).size(), static_cast<std::size_t>(CWindowCloser::MAX_ATTEMPTS));
  EXPECT_EQ(capture.linesWith(L"not closed after 50 attempts").size(), 1u);
}

TEST_F(WindowCloserTest, CaptionsComeFromTheSystemsResources) {
  // Builds a resource table whose one dialog, 330, carries the given caption, which the closer
  // should then look for.
  const auto dialogTitled = [](const std::wstring& caption) {
    auto table = std::make_shared<platform::ResourceTable>();
    platform::DialogTemplate dialog;
    dialog.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
    dialog.cx = 100;
    dialog.cy = 40;
    dialog.caption = caption;
    table->addDialog(0x0409, 330, std::move(dialog));
    return table;
  };
  auto& modules = platform::Machine::instance().modules();
  {
    SCOPED_TRACE("another title of dialog 330");
    modules.setResources(L"hotplug.dll", dialogTitled(L"Gerät entfernt"));
    const HWND other = popup(L"Gerät entfernt");
    const HWND usual = popup(UNSAFE_REMOVAL);
    EXPECT_TRUE(CWindowCloser().closeWindow());
    EXPECT_FALSE(IsWindow(other));
    // The resource's title replaces the default, so a window with the usual caption is left alone.
    EXPECT_TRUE(IsWindow(usual));
    DestroyWindow(usual);
  }
  {
    SCOPED_TRACE("hotplug.dll missing");
    // Without the module there is no title to read, and the default caption is used again.
    ASSERT_TRUE(modules.removeModule(L"hotplug.dll"));
    const HWND usual = popup(UNSAFE_REMOVAL);
    EXPECT_TRUE(CWindowCloser().closeWindow());
    EXPECT_FALSE(IsWindow(usual));
  }
  {
    SCOPED_TRACE("string 4272 missing");
    modules.setResources(L"shell32.dll", std::make_shared<platform::ResourceTable>());
    // Unlike the dialog's title, this string has no default: the name is empty.
    EXPECT_EQ(CWindowCloser::GetLocalizedName(), L"");
    const auto [window, no] = prompt(SHELL_PROMPT);
    EXPECT_FALSE(CWindowCloser().closeWindow());
    EXPECT_TRUE(IsWindow(window));
    // An empty name must match nothing, so the prompt does not even get an SC_CLOSE.
    EXPECT_TRUE(received(window, {WM_SYSCOMMAND}).empty());
  }
}

TEST_F(WindowCloserTest, TwoThreadsCloseAtOnce) {
  const HWND removal = popup(UNSAFE_REMOVAL);
  const HWND wizard = popup(NEW_HARDWARE);
  const auto [window, no] = prompt(SHELL_PROMPT);
  CWindowCloser closer;
  // Each thread writes its own element and both are read after the join, so no lock is needed.
  bool found[2] = {};
  std::thread other([&] { found[1] = closer.closeWindow(); });
  found[0] = closer.closeWindow();
  other.join();
  // One thread may close the pop-ups before the other looks, which makes a false from either of
  // them legitimate.
  EXPECT_TRUE(found[0] || found[1]);
  for (HWND closed : {removal, wizard, window}) EXPECT_FALSE(IsWindow(closed));
}

}  // namespace
