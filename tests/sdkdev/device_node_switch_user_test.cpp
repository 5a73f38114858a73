// A process without administrator rights switches no device node, so the
// reconnect of another maker's drive by its node cannot be forced.
#include <gtest/gtest.h>

#include "core/DeviceParams.h"
#include "core/UFDImpl.h"
#include "platform/DeviceNotifier.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "platform/PlugAndPlay.h"
#include "platform/WindowManager.h"
#include "reconnect/DeviceNodeSwitch.h"
#include "reconnect/KAVReconnectStrategies.h"
#include "transport/DeviceHandle.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "vorn/SDK.h"

namespace {

using namespace vorn;

// Starts the SDK on a Windows XP machine whose process is no administrator, then tries to switch a
// drive's node directly and through a reconnect strategy. Both attempts must fail with a status
// and leave the drive's volume reachable under its letter.
class DeviceNodeSwitchUser : public testing::Test {
 protected:
  void SetUp() override {
    platform::WindowManager::instance().reset();
    platform::OsProfile profile = platform::OsProfile::windowsXP(2);
    // Has to be set before the machine is reset with this profile, and the reset has to precede
    // SDK::init, which starts on the machine as it then is.
    profile.administrator = false;
    platform::Machine::instance().reset(profile);
    platform::Machine::instance().clock().setScale(10.0);
    ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
  }
  void TearDown() override { SDK::fini(); }
};

TEST_F(DeviceNodeSwitchUser, WithoutTheDeviceNodePrivilegeNothingIsSwitched) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
  const WCHAR root[] = {plug.letter(0), L':', L'\\', 0};
  ASSERT_EQ(GetDriveTypeW(root), static_cast<UINT>(DRIVE_REMOVABLE));
  // The same call with these ids and this serial gives 0 for an administrator, so the 2 here comes
  // from the missing rights.
  EXPECT_EQ(DisableDevice(0x5135, 0x0005, L"Q5P0000000000001"), 2);
  ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
  EXPECT_EQ(GetDriveTypeW(root), static_cast<UINT>(DRIVE_REMOVABLE));
}

TEST_F(DeviceNodeSwitchUser, AnotherMakersDriveCannotBeReconnectedByItsNode) {
  sim::Drive drive(sim::DriveDescription::other());
  sim::MachinePlug plug(drive);
  ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
  const WCHAR root[] = {plug.letter(0), L':', L'\\', 0};
  CDeviceParams record;
  record.setSerialNumber(L"GEN000000001");
  CUFDImpl device(record);
  // As the utilities for other makers' drives build it.
  CTransparentReconnectDisableEnableAnyDevice strategy(nullptr, device, 40, false, true, nullptr, nullptr);
  // The strategy depends on switching the node, so the refusal reaches its caller as a
  // communication failure.
  EXPECT_EQ(strategy.exec(), STATUS_COMMUNICATION_FAILURE);
  // Waiting first matters: a removal still under way could otherwise go unnoticed by the check of
  // the letter.
  ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
  EXPECT_EQ(GetDriveTypeW(root), static_cast<UINT>(DRIVE_REMOVABLE));
}

}  // namespace
