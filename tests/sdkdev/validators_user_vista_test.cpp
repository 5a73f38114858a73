// The non-administrator validator on Vista, where a user cannot read
// MountedDevices and the volumes sit under the volume manager: the Vista
// extractor and the USB tree still know each Q5 volume.
#include <gtest/gtest.h>

#include "SdkMachineTest.h"
#include "ValidatorCases.h"
#include "core/SimpleSingleton.h"
#include "traits/VendorIdentifier.h"

namespace {

using namespace vorn;
using namespace validatortest;

class VistaUserValidators : public sdktest::SdkMachineTest {
 protected:
  platform::OsProfile profile() const override {
    platform::OsProfile user = platform::OsProfile::windowsVista();
    user.administrator = false;
    user.mountedDevicesAdminOnly = true;
    return user;
  }
};

TEST_F(VistaUserValidators, VolumesAreKnownByTheExtractorAndTheUsbTree) { expectNonAdminAnswers(); }

}  // namespace
