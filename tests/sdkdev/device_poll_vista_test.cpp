// The notification window on Vista: the removal of a USB device interface
// names its drive by the serial number in its path, however long.
#include <gtest/gtest.h>

#include "UsbRemoval.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "platform/WindowManager.h"
#include "vorn/SDK.h"

namespace {

using namespace vorn;

TEST(VistaPoll, AUsbDeviceRemovalDisconnectsTheDriveOfItsSerialNumber) {
  platform::WindowManager::instance().reset();
  platform::Machine::instance().reset(platform::OsProfile::windowsVista());
  platform::Machine::instance().clock().setScale(20.0);
  ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
  sdktest::DebugCapture capture;
  // Longer than the 16 characters of the original buffer.
  const auto posted = sdktest::usbRemovalOf(L"Q5P00000000000000000042", capture);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].message, WM_UFD_CONNECTED);
  EXPECT_EQ(posted[1], (sdktest::WindowRecorder::Message{WM_UFD_DISCONNECTED, posted[0].id, 0}));
  EXPECT_EQ(capture.linesWith(L"CDevicePollWinHID::usbRemoval --- device removed - Q5P00000000000000000042").size(), 1u);
  SDK::fini();
}

}  // namespace
