// A Windows 2000 process without administrator rights, so without the
// privilege to format: whole layouts still reach the drive (over HID) when
// formatting is left out, and are refused before any command when it is not.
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
#include "vorn/q5/ConfigService.h"

namespace {

using namespace vorn;

class ConfigWithoutFormatRights : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::OsProfile profile = platform::OsProfile::windows2000(4);
    profile.administrator = false;
    platform::Machine::instance().reset(profile);
    ASSERT_FALSE((TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_F)));
  }
};

TEST_F(ConfigWithoutFormatRights, ALayoutWithoutFormattingIsTakenAndOneWithItRefused) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  CVendorDeviceTraitsQ5 traits;
  const CDeviceParams record = sdkdevtest::hidRecordOf(drive, traits);
  {
    CUFDImpl device(record);
    q5::CConfigService config(&device);
    CDomainsContainer domains;
    domains.addDomain(CDomainConfiguration(DT_REMOVABLE, ~ULONGLONG{0}));
    domains.addDomain(CDomainConfiguration(DT_CD, 2 * 1024 * 1024));
    drive.journal().clear();
    EXPECT_EQ(config.setDomains(domains, DISABLE_DEVICE_LOCK, nullptr, nullptr), STATUS_NOT_ADMIN);
    EXPECT_TRUE(drive.journal().entries().empty());

    EXPECT_EQ(config.setDomains(domains, DISABLE_DEVICE_LOCK | DISABLE_FORMAT, nullptr, nullptr), STATUS_OK);
    const std::vector<sim::Domain> table = {{2, 0, 147456 - 4096, 0}, {3, 0, 4096, 0}};
    EXPECT_EQ(drive.firmwareState().domains, table);
    EXPECT_EQ(drive.journal().entries().front().transport, sim::Transport::Hid);
    EXPECT_EQ(domains.getDomainsNum(), 2u);
  }
  TSimpleSingleton<CHIDHandleMgr, 1>::instance().dropCachedHandle(record.serialNumber());
}

}  // namespace
