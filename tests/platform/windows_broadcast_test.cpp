// Broadcasts reach the top-level windows of every thread and process, and
// no child or message-only window.
#include <cstring>
#include <semaphore>

#include "platform/WindowHostProcess.h"
#include "win/DeviceNotify.h"
#include "windows_fixture.h"

namespace {

using platform::WindowHostProcess;
using windowstest::MessageLog;
using windowstest::Procedure;
using windowstest::WindowsTest;
using windowstest::WindowThread;

// All three lie above WM_APP, and the logs keep only messages from there on, so what the system
// sends on its own does not disturb the comparisons.
constexpr UINT kNotice = WM_APP + 1;
constexpr UINT kQuery = WM_APP + 2;
constexpr UINT kFlush = WM_APP + 3;

// Every window of the machine that could hear a broadcast: this thread's,
// another thread's and another process's, each top-level, child and
// message-only.
class WindowsBroadcast : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    // The order of creation sets the order from front to back, newest first: the other process's
    // window, the other thread's, this one. The test of the query depends on it.
    m_own = windowstest::createWindow(&m_ownProcedure);
    m_ownChild = windowstest::createWindow(&m_ownProcedure, m_own, WS_CHILD, 1);
    m_ownHidden = windowstest::createWindow(&m_ownProcedure, HWND_MESSAGE);
    m_thread = std::make_unique<WindowThread>(
        [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
          // Released before the message is logged, so the waiting thread may read the log with or
          // without this kFlush in it.
          if (message == kFlush) m_threadFlushed.release();
          if (message >= WM_APP) m_threadLog.add(message);
          return DefWindowProcW(window, message, wParam, lParam);
        },
        [](HWND) { windowstest::pump(); });
    m_other = std::make_unique<WindowHostProcess>(0x5000);
    // Denies kQuery alone; a query with any other message gets past this window.
    const auto deny = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      return message == kQuery ? BROADCAST_QUERY_DENY : DefWindowProcW(window, message, wParam, lParam);
    };
    m_foreign = m_other->createWindow(windowstest::hostWindow(L"Other", nullptr, 0, 0, deny));
    m_foreignChild = m_other->createWindow(windowstest::hostWindow(L"", m_foreign, WS_CHILD, 1));
    m_foreignHidden = m_other->createWindow(windowstest::hostWindow(L"", HWND_MESSAGE));
  }
  void TearDown() override {
    // Has to come before the thread object goes: the thread is pumping messages, and WM_QUIT is
    // what ends that.
    PostThreadMessageW(m_thread->threadId(), WM_QUIT, 0, 0);
    m_thread.reset();
    m_other.reset();
    WindowsTest::TearDown();
  }

  // Until everything sent or posted so far is handled everywhere; then the
  // broadcast messages each window got.
  std::vector<UINT> ownMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    // The log is not cleared, so a later call returns the earlier messages as well.
    return m_ownLog.messages();
  }
  std::vector<UINT> threadMessages() {
    // Posted behind whatever is already in that thread's queue, so once it is handled the earlier
    // messages have been too.
    PostMessageW(m_thread->window(), kFlush, 0, 0);
    m_threadFlushed.acquire();
    auto messages = m_threadLog.messages();
    // Takes out the marker of this call and any that an earlier call left in the log.
    std::erase(messages, kFlush);
    return messages;
  }
  std::vector<UINT> foreignMessages(HWND window) {
    // The queue belongs to the thread that owns the windows, so the other process has to empty it
    // itself; a PeekMessageW from here would see only this thread's messages.
    m_other->run([] {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    });
    std::vector<UINT> messages;
    for (const auto& received : m_other->received(window))
      if (received.message >= WM_APP) messages.push_back(received.message);
    return messages;
  }
  std::vector<UINT> allForeignMessagesBut(HWND window) {
    std::vector<UINT> messages;
    for (const HWND other : {m_foreign, m_foreignChild, m_foreignHidden})
      if (other != window)
        for (UINT message : foreignMessages(other)) messages.push_back(message);
    return messages;
  }

  MessageLog m_ownLog;
  // Serves all three windows of this thread. The extra 0 cannot be mistaken for a logged message,
  // so if the child heard kNotice too, the log would read kNotice, kNotice, 0 and the comparison
  // would fail.
  Procedure m_ownProcedure = [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message >= WM_APP) m_ownLog.add(message);
    if (message >= WM_APP && window != m_own) m_ownLog.add(0);  // a window that should not have heard it
    return DefWindowProcW(window, message, wParam, lParam);
  };
  HWND m_own = nullptr, m_ownChild = nullptr, m_ownHidden = nullptr;
  MessageLog m_threadLog;
  std::binary_semaphore m_threadFlushed{0};
  std::unique_ptr<WindowThread> m_thread;
  std::unique_ptr<WindowHostProcess> m_other;
  HWND m_foreign = nullptr, m_foreignChild = nullptr, m_foreignHidden = nullptr;
};

TEST_F(WindowsBroadcast, PostReachesTopLevelWindowsOnly) {
  ASSERT_TRUE(PostMessageW(HWND_BROADCAST, kNotice, 1, 2));
  EXPECT_EQ(ownMessages(), std::vector<UINT>{kNotice});
  EXPECT_EQ(threadMessages(), std::vector<UINT>{kNotice});
  EXPECT_EQ(foreignMessages(m_foreign), std::vector<UINT>{kNotice});
  // The child and the message-only window of the other process stay silent; for this thread the
  // extra 0 in the log checks the same.
  EXPECT_TRUE(allForeignMessagesBut(m_foreign).empty());
}

TEST_F(WindowsBroadcast, SendNotifyCallsThisThreadsWindowAtOnce) {
  ASSERT_TRUE(SendNotifyMessageW(HWND_BROADCAST, kNotice, 1, 2));
  // Read straight from the log, because ownMessages() would empty the queue first and hide a
  // message that had only been posted.
  EXPECT_EQ(m_ownLog.messages(), std::vector<UINT>{kNotice});  // before any queue call
  EXPECT_EQ(threadMessages(), std::vector<UINT>{kNotice});
  EXPECT_EQ(foreignMessages(m_foreign), std::vector<UINT>{kNotice});
  ASSERT_EQ(m_other->received(m_foreign).size(), 1u);
  // The other process sees a sent message, not a posted one, although the caller did not wait for
  // it.
  EXPECT_TRUE(m_other->received(m_foreign)[0].sent);
  EXPECT_TRUE(allForeignMessagesBut(m_foreign).empty());
  // Emptying the queue adds nothing: the window was called directly and no second copy was posted.
  EXPECT_EQ(ownMessages(), std::vector<UINT>{kNotice});
}

TEST_F(WindowsBroadcast, SystemBroadcastCanSkipTheCallingProcess) {
  DWORD applications = BSM_APPLICATIONS;
  EXPECT_GT(BroadcastSystemMessageW(BSF_IGNORECURRENTTASK | BSF_POSTMESSAGE, &applications, kNotice, 0, 0), 0);
  EXPECT_TRUE(ownMessages().empty());
  // The whole calling process is skipped, including the window of its other thread.
  EXPECT_TRUE(threadMessages().empty());
  EXPECT_EQ(foreignMessages(m_foreign), std::vector<UINT>{kNotice});
  EXPECT_TRUE(allForeignMessagesBut(m_foreign).empty());

  // Sent in turn, front first, stopping at a recipient that denies the query.
  ASSERT_TRUE(SetForegroundWindow(m_own));  // now: own, the other process's, the other thread's
  // This window gets the query first and lets it pass; the next, the other process's, denies it.
  // The result is then 0, and the other thread's window, last in line, never hears of it.
  EXPECT_EQ(BroadcastSystemMessageW(BSF_QUERY, &applications, kQuery, 0, 0), 0);
  EXPECT_EQ(ownMessages(), std::vector<UINT>{kQuery});
  EXPECT_TRUE(threadMessages().empty());
  // Nobody denies kNotice, so the query gets through to the last window and gives 1. Null for the
  // recipients does not keep the windows out.
  EXPECT_EQ(BroadcastSystemMessageW(BSF_QUERY, nullptr, kNotice, 0, 0), 1);
  EXPECT_EQ(threadMessages(), std::vector<UINT>{kNotice});
  // No windows among the recipients asked for: nothing is sent.
  DWORD drivers = BSM_INSTALLABLEDRIVERS;
  EXPECT_GT(BroadcastSystemMessageW(0, &drivers, kNotice, 0, 0), 0);
  // Both entries come from the two queries above; the broadcast to the drivers succeeded without
  // adding a third.
  EXPECT_EQ(ownMessages(), (std::vector<UINT>{kQuery, kNotice}));
}

TEST_F(WindowsBroadcast, DeviceChangeDataTravelsWithThePostedMessage) {
  DWORD applications = BSM_APPLICATIONS;
  {
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    // Bit 0 stands for drive A, so bit 4 is drive E.
    volume.dbcv_unitmask = 1u << 4;
    volume.dbcv_flags = DBTF_MEDIA;
    ASSERT_GT(BroadcastSystemMessageW(BSF_IGNORECURRENTTASK | BSF_NOHANG | BSF_POSTMESSAGE, &applications,
                                      WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume)),
              0);
    std::memset(&volume, 0xCC, sizeof volume);  // gone before anyone reads it
  }
  // Called only to make the other process empty its queue. WM_DEVICECHANGE lies below WM_APP and
  // would not be in the list it returns.
  foreignMessages(m_foreign);
  const auto received = m_other->received(m_foreign);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].message, WM_DEVICECHANGE);
  // The message brings its own copy of the structure, as long as dbcv_size said. The values
  // checked below are those from before the overwriting.
  ASSERT_EQ(received[0].data.size(), sizeof(DEV_BROADCAST_VOLUME));
  DEV_BROADCAST_VOLUME copy;
  std::memcpy(&copy, received[0].data.data(), sizeof copy);
  EXPECT_EQ(copy.dbcv_devicetype, DBT_DEVTYP_VOLUME);
  EXPECT_EQ(copy.dbcv_unitmask, 1u << 4);
  EXPECT_EQ(copy.dbcv_flags, DBTF_MEDIA);

  // A size that would read past the structure is refused.
  DEV_BROADCAST_HDR header{0x7FFFFFFF, DBT_DEVTYP_VOLUME, 0};
  SetLastError(0);
  // The size in the header decides how much would be copied, so it is checked when the message is
  // posted and the caller learns of the refusal at once.
  EXPECT_FALSE(PostMessageW(m_foreign, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&header)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
