// Waiting until a drive's removable volume can be read and written: at once
// for a removable letter with a file system; never through a plugged Q5
// drive's CD letter alone, which gives up after its 20 tries.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "CommandTestSupport.h"
#include "DeviceFixtures.h"
#include "SdkMachineTest.h"
#include "TestSupport.h"
#include "platform/FileNamespace.h"
#include "platform/HostFolderFileSystem.h"
#include "platform/PlugAndPlay.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "transport/DeviceHandle.h"
#include "vorn/SDKUtils.h"

namespace {

using namespace vorn;

class WaitForAccessTest : public sdktest::SdkMachineTest {
 protected:
  platform::OsProfile profile() const override { return platform::OsProfile::windowsXP(2); }
};

TEST_F(WaitForAccessTest, TheRemovableRootIsApprovedAndACdAloneIsNot) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
  const WCHAR cd = plug.letter(1);
  // A removable volume whose file system answers (the drive's own is blank).
  const WCHAR removable = L'R';
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("wait-for-access-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(platform::Machine::instance().files().mount(
      removable, std::make_shared<platform::HostFolderFileSystem>(folder), DRIVE_REMOVABLE));
  cmdtest::FakeRecord record;
  CDeviceHandle handle(&record, true, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  sdktest::DebugCapture capture;

  record.mask = sdktest::letterBit(cd) | sdktest::letterBit(removable);
  EXPECT_TRUE(CSDKUtils::WaitForAccess(handle));
  const std::wstring root{removable, L':', L'\\'};
  EXPECT_EQ(capture.linesWith(L"CSDKUtils::WaitForAccess - Access approved at " + root).size(), 1u);

  record.mask = sdktest::letterBit(cd);
  const DWORD start = GetTickCount();
  EXPECT_FALSE(CSDKUtils::WaitForAccess(handle));
  EXPECT_GE(GetTickCount() - start, 19u * 200);
  EXPECT_EQ(capture.linesWith(L"CSDKUtils::WaitForAccess - Path not found, no device is mounted at ").size(), 20u);

  record.mask = 0;
  EXPECT_FALSE(CSDKUtils::WaitForAccess(handle)) << "no letters";
  platform::Machine::instance().files().unmount(removable);
  std::filesystem::remove_all(folder);
}

}  // namespace
