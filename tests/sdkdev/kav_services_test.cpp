// The services the SDK registers for the older family's drives by firmware,
// and for other makers' drives (Windows XP SP2, administrator).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "KavFixture.h"
#include "traits/VendorDeviceTraitsKAV.h"

namespace {

using namespace vorn;

// Every name the older family's drives may carry.
const char* const kNames[] = {"Utils API",   "Config API",  "Direct Communication API", "Cookie API",
                              "Crypto API",  "Deposit API", "Deposit Extension API",    "CD API",
                              "Twin API"};

class KavServices : public sdktest::KavDriveTest {
 protected:
  // The names of kNames that the plugged drive's device carries.
  std::set<std::string> namesOf(const sim::DriveDescription& description) {
    CUFDImpl* device = plugged(description);
    return device ? namesOf(*device) : std::set<std::string>();
  }
  static std::set<std::string> namesOf(CUFDImpl& device) {
    std::set<std::string> names;
    for (const char* name : kNames)
      if (device.queryService(name)) names.insert(name);
    return names;
  }
};

struct NamesCase {
  const char* firmware;
  std::set<std::string> names;
};

class KavServicesByFirmware : public KavServices, public testing::WithParamInterface<NamesCase> {};

TEST_P(KavServicesByFirmware, RegisteredNamesFollowTheFirmware) {
  EXPECT_EQ(namesOf(sdktest::kavWithFirmware(GetParam().firmware)), GetParam().names);
}

const std::set<std::string> kDirect = {"Utils API", "Config API", "Direct Communication API"};
const std::set<std::string> kCookie = {"Utils API", "Config API", "Direct Communication API", "Cookie API"};
const std::set<std::string> kDeposit = {"Utils API", "Config API", "Direct Communication API", "Cookie API",
                                        "Deposit API"};
const std::set<std::string> kCrypto = {"Utils API",  "Config API",  "Direct Communication API", "Cookie API",
                                       "Crypto API", "Deposit API", "Deposit Extension API"};
const std::set<std::string> kCdAndTwin = {"Utils API",   "Config API",  "Direct Communication API",
                                           "Cookie API",  "Crypto API",  "Deposit API",
                                           "Deposit Extension API", "CD API", "Twin API"};

// A firmware of 1.x is not taken for the family: the drive gets another
// maker's services.
const std::set<std::string> kOtherMaker = {"Utils API", "Direct Communication API"};

INSTANTIATE_TEST_SUITE_P(Firmwares, KavServicesByFirmware,
                         testing::Values(NamesCase{"1.11", kOtherMaker}, NamesCase{"2.00", kDirect},
                                         NamesCase{"2.01", kCookie}, NamesCase{"2.51", kDeposit},
                                         NamesCase{"3.00", kCrypto}, NamesCase{"4.30", kCdAndTwin}),
                         [](const testing::TestParamInfo<NamesCase>& info) {
                           std::string name = info.param.firmware;
                           name[1] = '_';
                           return "Firmware" + name;
                         });

// The validator never takes firmware "1.11" for the family; a device made on
// a record with the family's traits gets the services of that firmware.
TEST_F(KavServices, AFirmware111RecordGetsTheTwinServices) {
  CVendorDeviceTraitsKAV traits;
  CDeviceParams record;
  record.setSerialNumber(L"KAV0000000000001");
  record.setFirmwareVersion(CVersion(L"1.11"));
  record.setTraits(&traits);
  CUFDImpl device(record);
  EXPECT_EQ(namesOf(device), (std::set<std::string>{"Utils API", "Config API", "Twin API", "CD API", "Deposit API"}));
}

TEST_F(KavServices, AnotherMakersDriveHasUtilitiesAndDirectCommunication) {
  EXPECT_EQ(namesOf(sim::DriveDescription::other()), kOtherMaker);
}

}  // namespace
