// A Windows XP SP2 process without administrator rights, so without
// privileges O and F: the facade's format and the changes that would format
// are refused before anything reaches the drive.
#include <gtest/gtest.h>

#include <windows.h>

#include "HidRecord.h"
#include "core/SimpleSingleton.h"
#include "core/UFDImpl.h"
#include "os/PlatformFactory.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "q5/ConfigServiceImpl.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "traits/VendorDeviceTraitsQ5.h"
#include "transport/HIDHandleMgr.h"
#include "vorn/q5/Utils.h"

namespace {

using namespace vorn;

class UtilsWithoutAdministrator : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::OsProfile profile = platform::OsProfile::windowsXP(2);
    profile.administrator = false;
    platform::Machine::instance().reset(profile);
    const CPlatformFactory& factory = TSimpleSingleton<CPlatformFactory, 1>::instance();
    ASSERT_FALSE(factory.getPrivilege(PRIVILEGE_O));
    ASSERT_FALSE(factory.getPrivilege(PRIVILEGE_F));
  }
};

TEST_F(UtilsWithoutAdministrator, FormatsAndChangesThatFormatSendNothing) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  CVendorDeviceTraitsQ5 traits;
  const CDeviceParams record = sdkdevtest::hidRecordOf(drive, traits);
  {
    CUFDImpl device(record);
    auto& config =
        dynamic_cast<q5::CConfigServiceImpl&>(*device.queryService(MakeServiceName(q5::CConfigServiceImpl::SERVICE_ID)));
    CDomainConfiguration first;
    first.setMountPoint((std::wstring{plug.letter(0)} + L":\\").c_str());
    CDomainAddress address(first);
    CFormatConfigFat options;
    drive.journal().clear();
    EXPECT_EQ(q5::CUtils(&device).format(address, options, nullptr, 0), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(config.removeAll(false, true, false, nullptr, nullptr), STATUS_NOT_ADMIN);
    EXPECT_EQ(config.removeAll(false, false, false, nullptr, nullptr), STATUS_NOT_ADMIN);
    CDomainConfiguration added(DT_REMOVABLE, ~ULONGLONG{0});
    EXPECT_EQ(config.addDomainCmd(added, false, true, nullptr), STATUS_NOT_ADMIN);
    EXPECT_EQ(config.updateDomain(first, false, true, false, nullptr), STATUS_NOT_ADMIN);
    EXPECT_TRUE(drive.journal().entries().empty());
  }
  TSimpleSingleton<CHIDHandleMgr, 1>::instance().dropCachedHandle(record.serialNumber());
}

}  // namespace
