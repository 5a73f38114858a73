// The USB identity providers of Vista against plugged drives: the registry
// analyzer over MountedDevices texts that name the disk, the extractor over
// volumes that sit under the volume manager rather than under their drive,
// and the provider a user without rights gets.
#include <gtest/gtest.h>

#include "SdkMachineTest.h"
#include "UsbInfoCases.h"
#include "core/SimpleSingleton.h"
#include "os/PlatformFactory.h"
#include "platform/OsProfile.h"
#include "usbinfo/RegistryAnalizerImplVista.h"
#include "usbinfo/USBInfoExtractorVista.h"

namespace {

using namespace vorn;
using namespace usbinfotest;

class UsbInfoVista : public sdktest::SdkMachineTest {
 protected:
  platform::OsProfile profile() const override { return platform::OsProfile::windowsVista(); }
};

TEST_F(UsbInfoVista, TheRegistryAnalyzerKnowsEveryLetter) {
  CRegistryAnalizerImplVista analyzer;
  expectIdentityOfEveryLetter(analyzer, true);
}

TEST_F(UsbInfoVista, TheExtractorKnowsEveryLetter) {
  expectIdentityOfEveryLetter(CUSBInfoExtractorVista::instance(), true);
}

TEST_F(UsbInfoVista, AUserWithoutRightsGetsTheExtractor) {
  platform::OsProfile user = platform::OsProfile::windowsVista();
  user.administrator = false;
  user.mountedDevicesAdminOnly = true;
  resetTo(user);
  const std::unique_ptr<CUSBInfoProviderSlot> slot(CUSBInfoProviderSlot::createForPlatform(
      TSimpleSingleton<CPlatformFactory, 1>::instance().getPlatformCode(), 0));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->provider(), &CUSBInfoExtractorVista::instance());
  expectIdentityOfEveryLetter(*slot->provider(), true);
}

TEST_F(UsbInfoVista, NotificationPathsOfVolumesGiveTheirDrive) {
  sim::Drive drive(q5WithMixedCaseSerial());
  sim::MachinePlug plug(drive);
  ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
  const auto removable = platform::Machine::instance().volumes().volumeOf(plug.id(), 0);
  ASSERT_TRUE(removable);
  BYTE lun = 7;
  EXPECT_EQ(CUSBInfoExtractorVista::instance().extractRemovableInfo(removable->interfacePath, lun), L"Q5p00000000aBcDe");
  EXPECT_EQ(lun, 0);
  CRegistryAnalizerImplVista analyzer;
  EXPECT_EQ(analyzer.extractRemovableInfo(removable->uniqueId, lun), L"Q5p00000000aBcDe");
  EXPECT_EQ(lun, 0);
}

}  // namespace
