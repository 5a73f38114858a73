// A process without administrator rights switches no device node.
#include <gtest/gtest.h>

#include "platform/DeviceNotifier.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "platform/PlugAndPlay.h"
#include "platform/WindowManager.h"
#include "reconnect/DeviceNodeSwitch.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "vorn/SDK.h"

namespace {

using namespace vorn;

TEST(DeviceNodeSwitchUser, WithoutTheDeviceNodePrivilegeNothingIsSwitched) {
  platform::WindowManager::instance().reset();
  platform::OsProfile profile = platform::OsProfile::windowsXP(2);
  profile.administrator = false;
  platform::Machine::instance().reset(profile);
  platform::Machine::instance().clock().setScale(10.0);
  ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
  {
    sim::Drive drive(sim::DriveDescription::q5());
    sim::MachinePlug plug(drive);
    ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
    const WCHAR root[] = {plug.letter(0), L':', L'\\', 0};
    ASSERT_EQ(GetDriveTypeW(root), static_cast<UINT>(DRIVE_REMOVABLE));
    EXPECT_EQ(DisableDevice(0x5135, 0x0005, L"Q5P0000000000001"), 2);
    ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
    EXPECT_EQ(GetDriveTypeW(root), static_cast<UINT>(DRIVE_REMOVABLE));
  }
  SDK::fini();
}

}  // namespace
