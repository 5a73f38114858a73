// Arrivals on Windows XP without administrator rights, end to end: a
// composite Q5 drive is confirmed by its HID interface and a storage-only
// one by its volume alone, each marked under the user's key.
#include <gtest/gtest.h>

#include "ArrivalFixture.h"

namespace {

using sdktest::ArrivalCase;

class UserDrivesArrival : public sdktest::DrivesArrival {
 protected:
  platform::OsProfile profile() const override {
    platform::OsProfile user = platform::OsProfile::windowsXP(2);
    user.administrator = false;
    return user;
  }
};

TEST_P(UserDrivesArrival, EachDriveIsAnnouncedUnderItsOwnIdAndLeavesUnderIt) { expectEachAnnouncedAndGone(); }

INSTANTIATE_TEST_SUITE_P(Q5, UserDrivesArrival,
                         testing::Values(ArrivalCase{"CompositeAndStorageOnly",
                                                     {sdktest::q5("Q5P0000000000001"),
                                                      sdktest::storageOnlyQ5("Q5P0000000000002")},
                                                     {L"Q5", L"Q5"},
                                                     HKEY_CURRENT_USER,
                                                     {L"CDeviceValidatorHID::isUFDImpl Validate HID Success"}}),
                         sdktest::caseName);

}  // namespace
