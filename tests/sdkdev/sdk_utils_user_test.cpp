// The SDK's device utilities of a user without administrator rights on XP:
// without the pass-through privilege nothing is asked of the drive before it
// counts as ready.
#include <gtest/gtest.h>

#include <windows.h>

#include "SessionFixture.h"
#include "core/SimpleSingleton.h"
#include "os/PlatformFactory.h"
#include "platform/WindowManager.h"
#include "transport/DeviceHandle.h"
#include "vorn/SDKUtils.h"

namespace {

using namespace vorn;

TEST(SdkUtilsWithoutPassThrough, WaitForReadyAnswersReadyAtOnce) {
  platform::OsProfile user = platform::OsProfile::windowsXP(2);
  user.administrator = false;
  platform::WindowManager::instance().reset();
  platform::Machine::instance().reset(user);
  ASSERT_FALSE((TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_O)));
  sessiontest::PluggedDrive kav(sessiontest::kavDrive("4.30"));
  kav.drive.setKavConfiguration({.mode = 1, .loggedIn = 1});
  kav.drive.setNotReady(0);
  CDeviceHandle handle(kav.device.get(), true, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  kav.drive.journal().clear();
  EXPECT_TRUE(CSDKUtils::WaitForReady(handle));
  EXPECT_TRUE(kav.drive.journal().entries().empty());
}

}  // namespace
