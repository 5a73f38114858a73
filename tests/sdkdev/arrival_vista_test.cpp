// Arrivals on Vista, end to end: drives of every family arrive by their
// "Volume#" interface paths and are each announced under an id of their
// own once validated.
#include <gtest/gtest.h>

#include "ArrivalFixture.h"

namespace {

using sdktest::ArrivalCase;

class VistaDrivesArrival : public sdktest::DrivesArrival {
 protected:
  platform::OsProfile profile() const override { return platform::OsProfile::windowsVista(); }
};

TEST_P(VistaDrivesArrival, EachDriveIsAnnouncedUnderItsOwnIdAndLeavesUnderIt) { expectEachAnnouncedAndGone(); }

INSTANTIATE_TEST_SUITE_P(
    Families, VistaDrivesArrival,
    testing::Values(ArrivalCase{"ThreeAtOnce",
                                {sdktest::q5("Q5P0000000000001"), sim::DriveDescription::kav(),
                                 sim::DriveDescription::other()},
                                {L"Q5", L"KAV", L"ANY Device"},
                                HKEY_LOCAL_MACHINE,
                                {L"volume interface arrival: \\\\?\\STORAGE#Volume#_??_USBSTOR#"}}),
    sdktest::caseName);

}  // namespace
