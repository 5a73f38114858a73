// The notification window on Vista: the removal of a USB device interface
// names its drive by the serial number in its path, however long.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "UsbRemoval.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "platform/WindowManager.h"
#include "vorn/SDK.h"

namespace {

using namespace vorn;

// Runs the SDK on a simulated Vista machine and checks what a listening window is told when a
// drive goes away. The fixture resets the windows and the machine before SDK::init and ends with
// SDK::fini. One test takes its messages from usbRemovalOf, the other plugs and unplugs a
// simulated drive; both require the disconnect to carry the id of the connect.
class VistaPoll : public testing::Test {
 protected:
  void SetUp() override {
    platform::WindowManager::instance().reset();
    platform::Machine::instance().reset(platform::OsProfile::windowsVista());
    platform::Machine::instance().clock().setScale(10.0);
    ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
  }
  void TearDown() override { SDK::fini(); }
};

TEST_F(VistaPoll, AUsbDeviceRemovalDisconnectsTheDriveOfItsSerialNumber) {
  sdktest::DebugCapture capture;
  // Longer than the 16 characters of the original buffer.
  const auto posted = sdktest::usbRemovalOf(L"Q5P00000000000000000042", capture);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].message, WM_UFD_CONNECTED);
  EXPECT_EQ(posted[1], (sdktest::WindowRecorder::Message{WM_UFD_DISCONNECTED, posted[0].id, 0}));
  EXPECT_EQ(capture.linesWith(L"CDevicePollWinHID::usbRemoval --- device removed - Q5P00000000000000000042").size(), 1u);
}

TEST_F(VistaPoll, APluggedDriveArrivesAndLeavesUnderOneId) {
  sdktest::WindowRecorder recorder;
  WMListening::addListener(recorder.window(), nullptr);
  CDevicePoll& poll = TSimpleSingleton<CDevicePoll, 1>::instance();
  while (poll.pendingListeners() > 0) Sleep(CDevicePoll::PERIOD_MS);
  // Plugged only once no listener is pending, so the window is already being served when the drive
  // arrives.
  sim::Drive drive(sim::DriveDescription::q5());
  auto plugged = std::make_unique<sim::MachinePlug>(drive);
  const auto connected = recorder.waitFor(1);
  ASSERT_FALSE(connected.empty());
  EXPECT_EQ(connected[0].message, WM_UFD_CONNECTED);
  plugged.reset();
  std::vector<sdktest::WindowRecorder::Message> all;
  // Other messages may come before the disconnect, so the loop asks for one more at a time. It
  // stops at a disconnect, when a wait comes back short, or after seven messages.
  for (std::size_t count = 2; count < 8; ++count) {
    all = recorder.waitFor(count);
    if (all.size() < count || all.back().message == WM_UFD_DISCONNECTED) break;
  }
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), (sdktest::WindowRecorder::Message{WM_UFD_DISCONNECTED, connected[0].id, 0}));
  WMListening::removeListener(recorder.window());
}

}  // namespace
