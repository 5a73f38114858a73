// The SDK's drive-type names and codes, LUN counts and volume flushes over a
// plugged Q5 drive: its removable and CD letters, the system drive, a letter
// without a drive.
#include <gtest/gtest.h>

#include <string>

#include "DeviceFixtures.h"
#include "SdkMachineTest.h"
#include "TestSupport.h"
#include "core/DeviceParams.h"
#include "platform/PlugAndPlay.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "vorn/DiskUtils.h"
#include "vorn/SDKUtils.h"

namespace {

using namespace vorn;

// The base fixture gets its operating system from the profile() override. The tests plug in their
// own drives, and a letter is read only after Plug and Play is idle.
class SdkDriveTypes : public sdktest::SdkMachineTest {
 protected:
  platform::OsProfile profile() const override { return platform::OsProfile::windowsXP(2); }
};

// Two name lookups and two code lookups, each by root path and by index, must agree for a letter.
// The system drive gets the same answer as a letter with no drive.
TEST_F(SdkDriveTypes, NamesAndCodesOfEachLetter) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  // The table below copies the drive's letters, so they must have been assigned by now.
  ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
  const struct {
    const char* name;
    WCHAR letter;
    const wchar_t* text;
    int code;
  } cases[] = {
      {"removable", plug.letter(0), L"REMOVABLE", CSDKUtils::DRIVE_TYPE_REMOVABLE},
      {"CD-ROM", plug.letter(1), L"CDROM", CSDKUtils::DRIVE_TYPE_CDROM},
      {"system drive", L'C', L"UNKNOWN", CSDKUtils::DRIVE_TYPE_OTHER},
      {"no drive", L'Y', L"UNKNOWN", CSDKUtils::DRIVE_TYPE_OTHER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A zero letter would make the root an empty string and the index negative.
    ASSERT_NE(c.letter, 0);
    const WCHAR root[] = {c.letter, L':', L'\\', 0};
    // The index counts from A as 0: C is 2 and Y is 24.
    const int index = c.letter - L'A';
    EXPECT_STREQ(GetDriveTypeName(root), c.text);
    EXPECT_STREQ(GetDriveTypeNameByIndex(index), c.text);
    EXPECT_EQ(CSDKUtils::getDriveTypeByIndex(index), c.code);
    EXPECT_EQ(CSDKUtils::getMountPointType(root), c.code);
  }
  EXPECT_STREQ(GetDriveTypeName(nullptr), L"UNKNOWN");
  // Z has index 25, so 26 and -1 are the nearest values outside the range on either side.
  EXPECT_STREQ(GetDriveTypeNameByIndex(26), L"UNKNOWN");
  EXPECT_STREQ(GetDriveTypeNameByIndex(-1), L"UNKNOWN");
  // The capture starts here so that the one line counted comes from the null mount point alone.
  sdktest::DebugCapture capture;
  EXPECT_EQ(CSDKUtils::getMountPointType(nullptr), CSDKUtils::DRIVE_TYPE_OTHER);
  EXPECT_EQ(capture.linesWith(L"szMountPoint").size(), 1u);
}

TEST_F(SdkDriveTypes, AVolumeIsFlushedOnlyWhenItOpens) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
  sdktest::DebugCapture capture;
  // With no backslash after the colon the path names the volume itself, not its root directory. It
  // is built by character because the letter is known only at run time.
  const WCHAR volume[] = {L'\\', L'\\', L'.', L'\\', plug.letter(0), L':', 0};
  EXPECT_EQ(CSDKUtils::flushVolume(volume), STATUS_OK);
  EXPECT_EQ(capture.linesWith(L"CPrivateAreaImpl::logout --- success to flush file buffers.").size(), 1u);
  // No drive has the letter Y, so the open fails and the log names the path.
  EXPECT_EQ(CSDKUtils::flushVolume(L"\\\\.\\Y:"), STATUS_INTERNAL_ERROR);
  EXPECT_EQ(capture.linesWith(L"CPrivateAreaImpl::logout --- Get an handle to volume (\\\\.\\Y:) failed").size(), 1u);
}

TEST_F(SdkDriveTypes, LunsAreCountedByTheRecordsTraits) {
  CDeviceParams record;
  DWORD luns = 0;
  // A record without traits yields an error status, not a count of zero.
  EXPECT_EQ(CSDKUtils::getLunsNum(record, luns), STATUS_ERROR) << "no traits";
  sdktest::FakeTraits traits;  // counts one
  record.setTraits(&traits);
  EXPECT_EQ(CSDKUtils::getLunsNum(record, luns), STATUS_OK);
  EXPECT_EQ(luns, 1u);
}

}  // namespace
