// A polling Windows 2000 process without administrator rights, so without
// the privilege to format: whole layouts still reach the drive (over HID)
// when formatting is left out, and are refused before any command when it
// is not.
#include <gtest/gtest.h>

#include <windows.h>

#include "PolledQ5Fixture.h"
#include "core/SimpleSingleton.h"
#include "os/PlatformFactory.h"
#include "platform/OsProfile.h"
#include "vorn/q5/ConfigService.h"

namespace {

using namespace vorn;

class ConfigWithoutFormatRights : public sdktest::PolledQ5Test {
 protected:
  platform::OsProfile profile() const override {
    platform::OsProfile profile = platform::OsProfile::windows2000(4);
    profile.administrator = false;
    return profile;
  }
};

TEST_F(ConfigWithoutFormatRights, ALayoutWithoutFormattingIsTakenAndOneWithItRefused) {
  ASSERT_FALSE((TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_F)));
  plugQ5(sim::DriveDescription::q5());
  q5::CConfigService config(q5->device);
  CDomainsContainer domains;
  domains.addDomain(CDomainConfiguration(DT_REMOVABLE, ~ULONGLONG{0}));
  domains.addDomain(CDomainConfiguration(DT_CD, 2 * 1024 * 1024));
  EXPECT_EQ(config.setDomains(domains, DISABLE_DEVICE_LOCK, nullptr, nullptr), STATUS_NOT_ADMIN);
  EXPECT_TRUE(q5->drive.journal().entries().empty());

  EXPECT_EQ(config.setDomains(domains, DISABLE_DEVICE_LOCK | DISABLE_FORMAT, nullptr, nullptr), STATUS_OK);
  const std::vector<sim::Domain> table = {{2, 0, 147456 - 4096, 0}, {3, 0, 4096, 0}};
  EXPECT_EQ(q5->drive.firmwareState().domains, table);
  EXPECT_EQ(q5->drive.journal().entries().front().transport, sim::Transport::Hid);
  EXPECT_EQ(domains.getDomainsNum(), 2u);
}

}  // namespace
