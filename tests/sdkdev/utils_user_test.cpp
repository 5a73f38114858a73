// A polling Windows XP SP2 process without administrator rights, so without
// privileges O and F: the facade's format and the changes that would format
// are refused before anything reaches the drive.
#include <gtest/gtest.h>

#include <windows.h>

#include "PolledQ5Fixture.h"
#include "core/SimpleSingleton.h"
#include "os/PlatformFactory.h"
#include "platform/OsProfile.h"
#include "q5/ConfigServiceImpl.h"
#include "vorn/q5/Utils.h"

namespace {

using namespace vorn;

// Runs the format and the configuration calls that would lead to one as an ordinary user, and
// requires each to be refused by status alone. The profile removes the administrator right, the
// asserts confirm that the privileges are really missing, and the emptied journal then proves that
// none of the calls reached the drive.
class UtilsWithoutAdministrator : public sdktest::PolledQ5Test {
 protected:
  platform::OsProfile profile() const override {
    platform::OsProfile profile = platform::OsProfile::windowsXP(2);
    profile.administrator = false;
    return profile;
  }
};

TEST_F(UtilsWithoutAdministrator, FormatsAndChangesThatFormatSendNothing) {
  const CPlatformFactory& factory = TSimpleSingleton<CPlatformFactory, 1>::instance();
  // These must stop the test: with the privileges present, the calls below could really format.
  ASSERT_FALSE(factory.getPrivilege(PRIVILEGE_O));
  ASSERT_FALSE(factory.getPrivilege(PRIVILEGE_F));
  plugQ5(sim::DriveDescription::q5());
  auto& config =
      dynamic_cast<q5::CConfigServiceImpl&>(*q5->device->queryService(MakeServiceName(q5::CConfigServiceImpl::SERVICE_ID)));
  CDomainConfiguration first;
  first.setMountPoint((std::wstring{q5->plug.letter(0)} + L":\\").c_str());
  CDomainAddress address(first);
  CFormatConfigFat options;
  // Plugging sends commands of its own, so they are dropped before the measured calls.
  q5->drive.journal().clear();
  // The facade answers STATUS_NOT_SUPPORTED, whereas the configuration service names the missing
  // right.
  EXPECT_EQ(q5::CUtils(q5->device).format(address, options, nullptr, 0), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(config.removeAll(false, true, false, nullptr, nullptr), STATUS_NOT_ADMIN);
  EXPECT_EQ(config.removeAll(false, false, false, nullptr, nullptr), STATUS_NOT_ADMIN);
  CDomainConfiguration added(DT_REMOVABLE, ~ULONGLONG{0});
  EXPECT_EQ(config.addDomainCmd(added, false, true, nullptr), STATUS_NOT_ADMIN);
  EXPECT_EQ(config.updateDomain(first, false, true, false, nullptr), STATUS_NOT_ADMIN);
  EXPECT_TRUE(q5->drive.journal().entries().empty());
}

}  // namespace
