// Messages sent between threads: served by the receiver inside its own
// queue calls, in order, and never left hanging.
#include <atomic>
#include <latch>
#include <semaphore>

#include "windows_fixture.h"

namespace {

using windowstest::MessageLog;
using windowstest::Procedure;
using windowstest::WindowsTest;
using windowstest::WindowThread;

using MessagesSend = WindowsTest;

// Blocks until another thread has sent the calling thread a message.
void waitForSentMessage() { ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_SENDMESSAGE), 0u); }

TEST_F(MessagesSend, IsServedInsidePeekMessageOfABusyThread) {
  std::atomic<DWORD> servedOn{0};
  std::binary_semaphore busy(0);
  BOOL peeked = TRUE;
  auto receiver = std::make_unique<WindowThread>(
      [&](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message != WM_USER) return DefWindowProcW(window, message, wParam, lParam);
        servedOn = GetCurrentThreadId();
        return static_cast<LRESULT>(wParam * 6);
      },
      [&](HWND) {
        busy.acquire();
        waitForSentMessage();
        MSG message;
        peeked = PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
      });

  LRESULT result = 0;
  std::thread sender([&] { result = SendMessageW(receiver->window(), WM_USER, 7, 0); });
  busy.release();
  sender.join();
  const DWORD receiverId = receiver->threadId();
  receiver.reset();

  EXPECT_EQ(result, 42);
  EXPECT_EQ(servedOn, receiverId);
  EXPECT_FALSE(peeked);  // a sent message is served, never returned
}

TEST_F(MessagesSend, AllPendingSentMessagesRunInOrderBeforePostedOnes) {
  MessageLog log;
  std::latch firstSendQueued(1);
  std::binary_semaphore queueFilled(0);
  auto receiver = std::make_unique<WindowThread>(
      [&](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message >= WM_USER) log.add(message);
        return DefWindowProcW(window, message, wParam, lParam);
      },
      [&](HWND) {
        waitForSentMessage();
        firstSendQueued.count_down();
        queueFilled.acquire();
        PostQuitMessage(0);
        windowstest::pump();
      });

  const HWND window = receiver->window();
  std::thread sender([&] { SendMessageW(window, WM_USER + 0, 0, 0); });
  firstSendQueued.wait();
  EXPECT_TRUE(PostMessageW(window, WM_USER + 10, 0, 0));
  EXPECT_TRUE(SendNotifyMessageW(window, WM_USER + 1, 0, 0));
  EXPECT_TRUE(PostMessageW(window, WM_USER + 11, 0, 0));
  EXPECT_TRUE(SendNotifyMessageW(window, WM_USER + 2, 0, 0));
  queueFilled.release();
  sender.join();
  receiver.reset();  // its loop ends at WM_QUIT, which follows the posted messages

  EXPECT_EQ(log.messages(), (std::vector<UINT>{WM_USER + 0, WM_USER + 1, WM_USER + 2, WM_USER + 10, WM_USER + 11}));
}

TEST_F(MessagesSend, SenderServesMessagesSentBackWhileItWaits) {
  Procedure mine = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    return message == WM_USER + 1 ? 5 : DefWindowProcW(window, message, wParam, lParam);
  };
  const HWND own = windowstest::createWindow(&mine);
  WindowThread other(
      [own](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        // Sent back to the thread that is blocked in its send to us.
        if (message == WM_USER) return SendMessageW(own, WM_USER + 1, 0, 0) + 1;
        return DefWindowProcW(window, message, wParam, lParam);
      },
      [](HWND) { windowstest::pump(); });

  EXPECT_EQ(SendMessageW(other.window(), WM_USER, 0, 0), 6);
  PostThreadMessageW(other.threadId(), WM_QUIT, 0, 0);
}

// How the receiver lets a sender down without ever serving it.
enum class Abandon { DestroyWindow, EndThread };

class MessagesSendAbandoned : public WindowsTest, public ::testing::WithParamInterface<Abandon> {};

TEST_P(MessagesSendAbandoned, SendFailsInsteadOfHanging) {
  MessageLog log;
  auto receiver = std::make_unique<WindowThread>(
      [&](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        log.add(message);
        return DefWindowProcW(window, message, wParam, lParam);
      },
      [&](HWND window) {
        waitForSentMessage();
        if (GetParam() == Abandon::DestroyWindow) DestroyWindow(window);
      });

  SetLastError(0);
  EXPECT_EQ(SendMessageW(receiver->window(), WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  const HWND window = receiver->window();
  receiver.reset();
  EXPECT_FALSE(IsWindow(window));
  const auto seen = log.messages();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), WM_USER), 0);
}

INSTANTIATE_TEST_SUITE_P(Receiver, MessagesSendAbandoned,
                         ::testing::Values(Abandon::DestroyWindow, Abandon::EndThread));

TEST_F(MessagesSend, TimedOutMessageIsWithdrawnFromAHungReceiver) {
  MessageLog log;
  std::binary_semaphore released(0);
  WindowThread receiver(
      [&](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        log.add(message);
        return message == WM_USER + 1 ? 9 : DefWindowProcW(window, message, wParam, lParam);
      },
      [&](HWND) {
        released.acquire();  // busy, not looking at its queue
        windowstest::pump();
      });

  DWORD_PTR result = 1234;
  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutW(receiver.window(), WM_USER, 0, 0, SMTO_NORMAL, 1000, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(result, 1234u);

  // Five machine minutes (a third of a real second at the fixture's scale)
  // without a look at its queue: hung, so an abort-if-hung send fails at once
  // instead of waiting (almost) forever.
  Sleep(300000);
  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutW(receiver.window(), WM_USER, 0, 0, SMTO_ABORTIFHUNG, 0x7FFFFFFF, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);

  released.release();
  // Served inside GetMessageW, which it is still in when the reply comes;
  // waiting there is not hung, however long it lasts.
  EXPECT_NE(SendMessageTimeoutW(receiver.window(), WM_USER + 1, 0, 0, SMTO_NORMAL, INFINITE, &result), 0);
  Sleep(6000);
  EXPECT_NE(SendMessageTimeoutW(receiver.window(), WM_USER + 1, 0, 0, SMTO_ABORTIFHUNG, INFINITE, &result), 0);
  EXPECT_EQ(result, 9u);
  PostThreadMessageW(receiver.threadId(), WM_QUIT, 0, 0);
  const auto seen = log.messages();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), WM_USER), 0);
}

}  // namespace
