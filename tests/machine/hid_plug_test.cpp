// Plugging a drive brings its HID interface: the path, the device interface
// notifications, and the handles that fail once it is gone.
#include <string>
#include <vector>

#include "hid_paths.h"
#include "machine_fixture.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"

namespace {

using machinetest::MachineTest;

// Checks what a program sees of a drive's HID interface while the drive is plugged, unplugged and
// re-enumerated. The fixture registers a listener window for HID device notifications, whose
// window procedure appends each device interface event to one list shared by the tests. A test
// changes the plug, calls settle() so that pending notifications are delivered, and compares the
// whole list, which catches missing, doubled and misordered events alike. The list must be cleared
// before each change whose events are to be read alone.
struct Heard {
  WPARAM event;
  std::wstring path;
  bool operator==(const Heard&) const = default;
};

// A function rather than a fixture member, because the window procedure is a plain function
// pointer and cannot reach the test object. The list outlives each test.
std::vector<Heard>& heardList() {
  static std::vector<Heard> list;
  return list;
}

using machinetest::hidPathOf;
using machinetest::openHid;

class HidPlug : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    WNDCLASSW windowClass{};
    // The lambda captures nothing, so it converts to a WNDPROC. lParam is only read as a header
    // once the message is known to be WM_DEVICECHANGE.
    windowClass.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
      if (message == WM_DEVICECHANGE && header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
        heardList().push_back({wParam, reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam)->dbcc_name});
      return DefWindowProcW(window, message, wParam, lParam);
    };
    windowClass.lpszClassName = L"HidListener";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, L"HidListener", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    HidD_GetHidGuid(&filter.dbcc_classguid);
    ASSERT_NE(RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
    // Drops whatever an earlier test in the same process left in the list.
    heardList().clear();
  }
};

TEST_F(HidPlug, AQ5DriveBringsItsHidInterfaceAndTakesItAway) {
  sim::Drive drive(sim::DriveDescription::q5());
  const std::wstring path = hidPathOf(drive);
  EXPECT_EQ(path.substr(0, 34), L"\\\\?\\hid#vid_5135&pid_0005&mi_01#8&");
  // Declared outside the block so that the handle outlives the plug and can be tried after
  // removal.
  HANDLE handle = INVALID_HANDLE_VALUE;
  {
    sim::MachinePlug plug(drive);
    ASSERT_NE(plug.hid(), nullptr);
    settle();
    EXPECT_EQ(heardList(), (std::vector<Heard>{{DBT_DEVICEARRIVAL, path}}));
    handle = openHid(path);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    WCHAR serial[127];
    ASSERT_TRUE(HidD_GetSerialNumberString(handle, serial, sizeof serial));
    EXPECT_STREQ(serial, L"Q5P0000000000001");
    // Cleared while the drive is still plugged; the end of the block unplugs it, so the next
    // comparison holds the removal alone.
    heardList().clear();
  }
  settle();
  EXPECT_EQ(heardList(), (std::vector<Heard>{{DBT_DEVICEREMOVECOMPLETE, path}}));
  HIDD_ATTRIBUTES attributes{};
  EXPECT_FALSE(HidD_GetAttributes(handle, &attributes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  CloseHandle(handle);
  EXPECT_EQ(openHid(path), INVALID_HANDLE_VALUE);

  heardList().clear();
  sim::Drive other(sim::DriveDescription::other());
  sim::MachinePlug otherPlug(other);
  settle();
  EXPECT_EQ(otherPlug.hid(), nullptr);
  EXPECT_TRUE(heardList().empty()) << "another maker's drive has no HID interface";
  EXPECT_EQ(openHid(hidPathOf(other)), INVALID_HANDLE_VALUE);
}

TEST_F(HidPlug, AReenumeratedDriveBringsItBackAndOldHandlesStayDead) {
  sim::Drive drive(sim::DriveDescription::kav());
  sim::MachinePlug plug(drive);
  const std::wstring path = hidPathOf(drive);
  settle();
  HANDLE before = openHid(path);
  ASSERT_NE(before, INVALID_HANDLE_VALUE);
  heardList().clear();

  // The drive leaves the bus on its identification query and is back 300 ms later.
  HANDLE detached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The event is manual-reset, so a detach that comes before the wait below is not lost.
  const auto listener = drive.addDetachListener([detached](const sim::DetachEvent&) { SetEvent(detached); });
  drive.faults().add(sim::FaultRule::detach(300).onVendorCode(0x100));
  BYTE report[63] = {0, 0x00, 0x01, 40, 0, 0, 0, 1, 0, 0, 0, 'T', 'O', 'R', 'M', 1};
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(before, report, sizeof report, &written, nullptr));
  // Waiting for the detach first matters: settle() alone could find nothing pending before the
  // drive has left.
  ASSERT_EQ(WaitForSingleObject(detached, INFINITE), WAIT_OBJECT_0);
  // The listener goes before its event handle is closed, or a later detach would signal a closed
  // handle.
  drive.removeDetachListener(listener);
  CloseHandle(detached);
  settle();
  EXPECT_EQ(heardList(), (std::vector<Heard>{{DBT_DEVICEREMOVECOMPLETE, path}, {DBT_DEVICEARRIVAL, path}}));
  EXPECT_FALSE(WriteFile(before, report, sizeof report, &written, nullptr)) << "the old handle stays dead";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  CloseHandle(before);
  HANDLE after = openHid(path);
  EXPECT_NE(after, INVALID_HANDLE_VALUE);
  CloseHandle(after);
}

}  // namespace
