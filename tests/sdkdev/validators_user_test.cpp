// The validators of a user without administrator rights on XP: volumes by
// the USB identity provider and the USB tree, HID interfaces by their
// capabilities, and the vendor identifier end to end.
#include <gtest/gtest.h>

#include "SdkMachineTest.h"
#include "ValidatorCases.h"
#include "core/SimpleSingleton.h"
#include "os/PlatformFactory.h"
#include "traits/VendorIdentifier.h"
#include "validators/DeviceValidatorHID.h"

namespace {

using namespace vorn;
using namespace validatortest;

// Runs identification as a plain user of a simulated XP machine, whose profile override takes the
// administrator rights away. The tests plug a drive, take a volume or HID record from it and hand
// the record with its own default path to the shared CVendorIdentifier through identify. The
// traits, serial number and composite flag are then read from that same record, so the call has to
// come before those checks.
class UserValidators : public sdktest::SdkMachineTest {
 protected:
  platform::OsProfile profile() const override {
    platform::OsProfile user = platform::OsProfile::windowsXP(2);
    user.administrator = false;
    return user;
  }
  static ValidationAnswer identify(CDeviceParams& record) {
    CVendorIdentifier& identifier = TSimpleSingleton<CVendorIdentifier, 1>::instance();
    return identifier.identify(record.getPath(PATH_DEFAULT, -1).c_str(), record);
  }
};

TEST_F(UserValidators, TheProcessHasNoPassThrough) {
  CPlatformFactory& factory = TSimpleSingleton<CPlatformFactory, 1>::instance();
  EXPECT_FALSE(factory.getPrivilege(PRIVILEGE_O));
}

TEST_F(UserValidators, VolumesAreKnownByTheProviderAndTheUsbTree) { expectNonAdminAnswers(); }

TEST_F(UserValidators, TheIdentifierKnowsAStorageOnlyQ5ByItsVolumeAndACompositeOneByItsHidInterface) {
  sim::DriveDescription storageOnly = q5("Q5p0000000000S01");
  // Turning composite off makes this the storage-only case, identified here by its volume record.
  storageOnly.identity.usb.composite = false;
  {
    Plugged plugged(storageOnly);
    CDeviceParams record = plugged.volumeRecord(0);
    // The ASSERT stops the test on a failed identification, before getTraits() is dereferenced
    // below.
    ASSERT_EQ(identify(record), VALIDATION_YES);
    EXPECT_STREQ(record.getTraits()->getName(), L"Q5");
    EXPECT_EQ(record.serialNumber(), L"Q5p0000000000S01");
    EXPECT_FALSE(record.isComposite());
  }
  {
    // The first drive's Plugged has gone out of scope by now, so the two drives are not plugged
    // together.
    Plugged plugged(q5());
    CDeviceParams record = plugged.hidRecord();
    ASSERT_EQ(identify(record), VALIDATION_YES);
    EXPECT_STREQ(record.getTraits()->getName(), L"Q5");
    EXPECT_EQ(record.serialNumber(), L"Q5p00000000aBcDe");
    EXPECT_TRUE(record.isComposite());
    EXPECT_EQ(record.getVendorID(), 0x5135);
  }
  // Volumes of other drives must answer a definite NO; the streamed serial tells which of the two
  // failed.
  for (const auto& description : {sim::DriveDescription::kav(), sim::DriveDescription::other()}) {
    Plugged plugged(description);
    CDeviceParams record = plugged.volumeRecord(0);
    EXPECT_EQ(identify(record), VALIDATION_NO) << description.identity.serial;
  }
}

}  // namespace
