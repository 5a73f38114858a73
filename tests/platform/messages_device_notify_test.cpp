// Device and power notifications: registrations filtered by interface
// class, volume and power broadcasts to top-level windows, delivered as sent
// messages whose structure is valid during the call.
#include <cstddef>
#include <cstring>
#include <latch>
#include <semaphore>
#include <string>

#include "platform/DeviceNotifier.h"
#include "platform/WindowHostProcess.h"
#include "win/DeviceNotify.h"
#include "windows_fixture.h"

namespace {

using platform::DeviceNotifier;
using platform::WindowHostProcess;
using windowstest::Procedure;
using windowstest::WindowsTest;

constexpr GUID kVolumeClass = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
constexpr GUID kUsbDeviceClass = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr GUID kHidClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

const std::wstring kVolumePath =
    L"\\\\?\\STORAGE#RemovableMedia#7&1a2b3c4d&0&RM#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";

// Returns null when the registration is refused. With DEVICE_NOTIFY_ALL_INTERFACE_CLASSES in the
// flags, interfaceClass no longer restricts what arrives.
HDEVNOTIFY registerFor(HWND window, const GUID& interfaceClass, DWORD flags = DEVICE_NOTIFY_WINDOW_HANDLE) {
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = interfaceClass;
  return RegisterDeviceNotificationW(window, &filter, flags);
}

// What a window of this process read from the notifications while its
// procedure ran.
struct Seen {
  WPARAM event;
  // 0 for power broadcasts, which carry no device structure.
  DWORD type;
  std::wstring path;  // interface notifications
  DWORD unitMask;     // volume notifications
  // What InSendMessage said inside the procedure: true for a message sent by another thread, false
  // for a posted one.
  bool sent;
  // Compares every field, so an expected entry also fixes the fields its kind of notification
  // leaves empty.
  bool operator==(const Seen&) const = default;
};

// Owns a top-level window and a message-only one that share a single procedure, so m_seen lists
// what either received in order of arrival and m_seenByHidden tells the two apart. Windows of a
// second process are made on demand and keep their own record, read through received().
class MessagesDeviceNotify : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    m_window = windowstest::createWindow(&m_procedure);
    m_hidden = windowstest::createWindow(&m_procedure, HWND_MESSAGE);
  }
  void TearDown() override {
    // The other process goes first, before the base class takes down what it set up.
    m_other.reset();
    WindowsTest::TearDown();
  }

  // Delivery needs this thread's own windows served: waitDelivered does it.
  static void deliver() { DeviceNotifier::instance().waitDelivered(); }

  // The process is started by the first call and reused after that, so all foreign windows of a
  // test belong to the same one.
  HWND foreignWindow(const WindowHostProcess::WindowOptions& options = windowstest::hostWindow()) {
    if (!m_other) m_other = std::make_unique<WindowHostProcess>(0x7000);
    return m_other->createWindow(options);
  }

  std::vector<Seen> m_seen;
  // A member, so that the address handed to createWindow in SetUp stays valid as long as the
  // fixture. It copies what it needs out of lParam at once, because the structure must not be read
  // after the call. A WM_DEVICECHANGE without a structure is passed over.
  Procedure m_procedure = [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_DEVICECHANGE && lParam) {
      const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
      // The common header comes first in each of these structures, and its device type decides
      // which one lParam may be cast to.
      Seen seen{wParam, header->dbch_devicetype, {}, 0, InSendMessage() != FALSE};
      if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        const auto* interface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
        seen.path = interface->dbcc_name;
        // The name runs past the end of the declared structure, so the size is the offset of the
        // name plus its characters and the terminator: "usb" counts as 4 WCHARs.
        EXPECT_EQ(interface->dbcc_size,
                  offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (seen.path.size() + 1) * sizeof(WCHAR));
      } else if (header->dbch_devicetype == DBT_DEVTYP_VOLUME) {
        seen.unitMask = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lParam)->dbcv_unitmask;
      }
      m_seen.push_back(seen);
      if (window == m_hidden) m_seenByHidden++;
    }
    if (message == WM_POWERBROADCAST) m_seen.push_back({wParam, 0, {}, 0, InSendMessage() != FALSE});
    return DefWindowProcW(window, message, wParam, lParam);
  };
  HWND m_window = nullptr;
  HWND m_hidden = nullptr;
  int m_seenByHidden = 0;
  std::unique_ptr<WindowHostProcess> m_other;
};

TEST_F(MessagesDeviceNotify, InterfaceNotificationsGoToTheRegistrationsOfTheirClass) {
  const HWND allClasses = foreignWindow();
  const HWND hidClass = foreignWindow(windowstest::hostWindow(L"", HWND_MESSAGE));
  ASSERT_NE(registerFor(m_hidden, kVolumeClass), nullptr);  // message-only windows can register
  // Registers the HID class, yet the flag makes it receive the volume and USB events. The next
  // registration names the same class without the flag and serves as the contrast.
  ASSERT_NE(registerFor(allClasses, kHidClass, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES), nullptr);
  ASSERT_NE(registerFor(hidClass, kHidClass), nullptr);

  // The volume event matches m_hidden and allClasses, the USB event allClasses alone. m_window has
  // no registration, so a single entry is expected in m_seen.
  ASSERT_TRUE(DeviceNotifier::instance().raiseInterfaceEvent(DBT_DEVICEARRIVAL, kVolumeClass, kVolumePath));
  ASSERT_TRUE(DeviceNotifier::instance().raiseInterfaceEvent(DBT_DEVICEREMOVECOMPLETE, kUsbDeviceClass, L"usb"));
  deliver();

  // Sent from the machine's thread, in the order raised.
  EXPECT_EQ(m_seen, (std::vector<Seen>{{DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, kVolumePath, 0, true}}));
  EXPECT_EQ(m_seenByHidden, 1);
  const auto received = m_other->received(allClasses);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].wParam, DBT_DEVICEARRIVAL);
  EXPECT_EQ(received[1].wParam, DBT_DEVICEREMOVECOMPLETE);
  // The received data is a plain run of bytes, so it is copied into a properly aligned structure
  // before its fields are read. With the three letters of "usb" and the terminator it is longer
  // than the structure, whose name array holds one character.
  DEV_BROADCAST_DEVICEINTERFACE_W copy;
  ASSERT_GE(received[1].data.size(), sizeof copy);
  std::memcpy(&copy, received[1].data.data(), sizeof copy);
  EXPECT_EQ(copy.dbcc_classguid, kUsbDeviceClass);
  EXPECT_TRUE(m_other->received(hidClass).empty());
}

TEST_F(MessagesDeviceNotify, VolumeAndPowerBroadcastsReachTopLevelWindowsOnly) {
  const HWND foreign = foreignWindow();
  const HWND foreignHidden = foreignWindow(windowstest::hostWindow(L"", HWND_MESSAGE));
  // Shares the procedure with m_window, so a broadcast that wrongly reached the child would add an
  // entry to m_seen.
  const HWND child = windowstest::createWindow(&m_procedure, m_window, WS_CHILD, 1);
  ASSERT_NE(child, nullptr);
  // The registration must not cause a second notice either: m_seen below holds one entry for the
  // volume event.
  ASSERT_NE(registerFor(m_window, kVolumeClass), nullptr);  // not needed for broadcasts

  // Bit 0 of the unit mask is drive A, so bit 5 is F.
  DeviceNotifier::instance().raiseVolumeEvent(DBT_DEVICEARRIVAL, 1u << 5, DBTF_MEDIA);
  DeviceNotifier::instance().raisePowerEvent(PBT_APMRESUMESUSPEND);
  deliver();

  EXPECT_EQ(m_seen, (std::vector<Seen>{{DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, {}, 1u << 5, true},
                                       {PBT_APMRESUMESUSPEND, 0, {}, 0, true}}));
  EXPECT_EQ(m_seenByHidden, 0);
  const auto received = m_other->received(foreign);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].message, WM_DEVICECHANGE);
  EXPECT_EQ(received[1].message, WM_POWERBROADCAST);
  EXPECT_TRUE(m_other->received(foreignHidden).empty());
}

TEST_F(MessagesDeviceNotify, UnregisteredOrDestroyedReceiversGetNothing) {
  const HDEVNOTIFY registration = registerFor(m_window, kVolumeClass);
  // This registration is never withdrawn. Its window is destroyed instead, which tests the second
  // way of losing a receiver. Both windows write to m_seen, so its being empty covers both.
  ASSERT_NE(registerFor(m_hidden, kVolumeClass), nullptr);
  ASSERT_TRUE(UnregisterDeviceNotification(registration));
  SetLastError(0);
  EXPECT_FALSE(UnregisterDeviceNotification(registration));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  ASSERT_TRUE(DestroyWindow(m_hidden));

  DeviceNotifier::instance().raiseInterfaceEvent(DBT_DEVICEARRIVAL, kVolumeClass, kVolumePath);
  deliver();
  EXPECT_TRUE(m_seen.empty());
}

TEST_F(MessagesDeviceNotify, AHungReceiverDoesNotHoldUpTheOthers) {
  std::latch busy(1);
  std::binary_semaphore released(0);
  const HWND hung = foreignWindow();
  ASSERT_NE(registerFor(hung, kVolumeClass), nullptr);
  ASSERT_NE(registerFor(m_window, kVolumeClass), nullptr);
  // The job blocks until it is released further down, so it has to be posted without waiting for
  // its end. It uses the latch and the semaphore of this stack frame.
  m_other->post([&] {
    busy.count_down();
    released.acquire();
  });
  // From here on the other side is known to be stuck in the job, and the time it ignores its queue
  // can be counted.
  busy.wait();
  // Five machine minutes (a third of a real second at the fixture's scale)
  // in which the other process does not look at its
  // queue while this thread waits for input (a thread in Sleep would be hung
  // as well).
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 300000, QS_ALLINPUT), WAIT_TIMEOUT);

  DeviceNotifier::instance().raiseInterfaceEvent(DBT_DEVICEARRIVAL, kVolumeClass, kVolumePath);
  // Has to return while the other process is still blocked, as the release comes only afterwards.
  deliver();
  EXPECT_EQ(m_seen.size(), 1u);
  released.release();
  // An empty job behind the blocking one: once it has run, the other side is past the blockage,
  // and anything still on its way to the window would have had its chance.
  m_other->run([] {});
  EXPECT_TRUE(m_other->received(hung).empty());
}

TEST_F(MessagesDeviceNotify, ServedInsidePeekMessageOfAPollingThread) {
  // Written and read on the poller's thread while it loops. The test reads it only after the
  // second acquire, which follows the last event.
  std::vector<WPARAM> events;
  // Used twice: first for "registered", then for the removal event. The second release can come
  // only after the test has acquired the first, so the count never passes 1.
  std::binary_semaphore arrived(0);
  windowstest::WindowThread poller(
      [&](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_DEVICECHANGE) {
          events.push_back(wParam);
          if (wParam == DBT_DEVICEREMOVECOMPLETE) arrived.release();
        }
        return DefWindowProcW(window, message, wParam, lParam);
      },
      [&](HWND window) {
        registerFor(window, kVolumeClass);
        arrived.release();
        // One peek per cycle, as a device poll does; the cycle sleeps on the
        // machine clock.
        bool done = false;
        while (!done) {
          MSG message;
          // A sent message is handled inside this call and never returned by it, so the result
          // says nothing about it. The loop looks at what the procedure recorded instead.
          PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
          done = !events.empty() && events.back() == DBT_DEVICEREMOVECOMPLETE;
          Sleep(250);
        }
      });
  arrived.acquire();  // registered
  DeviceNotifier::instance().raiseInterfaceEvent(DBT_DEVICEARRIVAL, kVolumeClass, kVolumePath);
  DeviceNotifier::instance().raiseInterfaceEvent(DBT_DEVICEREMOVECOMPLETE, kVolumeClass, kVolumePath);
  arrived.acquire();
  // The semaphore is released inside the procedure, before the call that delivers the removal
  // event has returned.
  deliver();
  EXPECT_EQ(events, (std::vector<WPARAM>{DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE}));
}

TEST_F(MessagesDeviceNotify, BadRegistrationsAreRefused) {
  DEV_BROADCAST_DEVICEINTERFACE_W interface {};
  interface.dbcc_size = sizeof interface;
  interface.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  DEV_BROADCAST_DEVICEINTERFACE_W shortInterface = interface;
  // Ends just before the class GUID, so the header is complete but the class lies outside the
  // stated size.
  shortInterface.dbcc_size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid);
  DEV_BROADCAST_VOLUME volume{sizeof volume, DBT_DEVTYP_VOLUME, 0, 1, 0};
  DEV_BROADCAST_HDR handle{sizeof handle, DBT_DEVTYP_HANDLE, 0};
  // The header is three DWORDs, 12 bytes, so a stated size of 4 does not even cover it.
  DEV_BROADCAST_HDR tiny{4, DBT_DEVTYP_DEVICEINTERFACE, 0};
  // Each row spoils one thing and leaves the rest valid, so the error code shows which check
  // refused it.
  struct Case {
    const char* name;
    HANDLE recipient;
    LPVOID filter;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"no filter", m_window, nullptr, 0, ERROR_INVALID_DATA},
      {"size below a header", m_window, &tiny, 0, ERROR_INVALID_DATA},
      {"interface filter without its class", m_window, &shortInterface, 0, ERROR_INVALID_DATA},
      {"volume filter", m_window, &volume, 0, ERROR_INVALID_DATA},
      {"file handle filter", m_window, &handle, 0, ERROR_NOT_SUPPORTED},
      {"service recipient", m_window, &interface, DEVICE_NOTIFY_SERVICE_HANDLE, ERROR_NOT_SUPPORTED},
      {"unknown flag", m_window, &interface, 0x10, ERROR_INVALID_FLAGS},
      {"not a window", reinterpret_cast<HANDLE>(0x1234), &interface, 0, ERROR_INVALID_WINDOW_HANDLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(RegisterDeviceNotificationW(c.recipient, c.filter, c.flags), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // One character over the limit is refused when the event is raised, before any delivery.
  EXPECT_FALSE(DeviceNotifier::instance().raiseInterfaceEvent(DBT_DEVICEARRIVAL, kVolumeClass,
                                                              std::wstring(DeviceNotifier::kMaxPath + 1, L'x')));
}

}  // namespace
