// The poll thread of a user without administrator rights on XP: its rescan
// finds a composite drive present before polling by its HID interface, and
// a storage-only one by its volume.
#include <gtest/gtest.h>

#include <vector>

#include "TestSupport.h"
#include "WindowRecorder.h"
#include "core/SimpleSingleton.h"
#include "discovery/DevicePoll.h"
#include "platform/DeviceNotifier.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "platform/PlugAndPlay.h"
#include "platform/WindowManager.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "vorn/SDK.h"
#include "vorn/UFD.h"
#include "vorn/WMListening.h"

namespace {

using namespace vorn;
using sdktest::WindowRecorder;

class UserPoll : public testing::Test {
 protected:
  void SetUp() override {
    platform::OsProfile user = platform::OsProfile::windowsXP(2);
    user.administrator = false;
    platform::WindowManager::instance().reset();
    platform::Machine::instance().reset(user);
    platform::Machine::instance().clock().setScale(10.0);
    ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
  }
  void TearDown() override { SDK::fini(); }

  // The serial number of the first drive a window sees when polling starts
  // with `description` plugged; `hidArrivals` counts the HID interfaces the
  // rescan took.
  static std::wstring foundAtStart(const sim::DriveDescription& description, std::size_t& hidArrivals) {
    sim::Drive drive(description);
    sim::MachinePlug plugged(drive);
    EXPECT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
    platform::DeviceNotifier::instance().waitDelivered();
    sdktest::DebugCapture capture;
    WindowRecorder recorder;
    WMListening::addListener(recorder.window(), nullptr);
    const std::vector<WindowRecorder::Message> found = recorder.waitFor(1);
    WMListening::removeListener(recorder.window());
    hidArrivals = 0;
    for (const std::wstring& line : capture.linesWith(L"CDevicePollWin::deviceArrivel - \\\\?\\hid#"))
      hidArrivals += line.ends_with(L" arrived");
    CUFD device;
    if (found.empty() || found[0].message != WM_UFD_CONNECTED ||
        !WMListening::getCUFD(static_cast<DWORD>(found[0].id), device))
      return L"";
    WCHAR serial[80] = {};
    DWORD length = 80;
    device.getSerialNumber(serial, length);
    return serial;
  }
};

TEST_F(UserPoll, TheRescanFindsDrivesByTheirHidInterfaceOrTheirVolume) {
  sim::DriveDescription storageOnly = sim::DriveDescription::q5();
  storageOnly.identity.serial = "Q5P0000000000002";
  storageOnly.identity.usb.composite = false;
  for (const auto& [name, description, hid] :
       {std::tuple{"composite", sim::DriveDescription::q5(), 1u}, std::tuple{"storage-only", storageOnly, 0u}}) {
    SCOPED_TRACE(name);
    std::size_t hidArrivals = 0;
    const std::wstring serial = foundAtStart(description, hidArrivals);
    EXPECT_EQ(serial, std::wstring(description.identity.serial.begin(), description.identity.serial.end()));
    EXPECT_EQ(hidArrivals, hid);
    SDK::fini();
    ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
  }
}

}  // namespace
