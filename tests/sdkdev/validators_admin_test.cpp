// The validators of an administrator on XP against plugged drives: the Q5,
// KAV and other-maker SCSI validators and the HID validator, each a table of
// drives and records, and the vendor identifier end to end.
#include <gtest/gtest.h>

#include <memory>

#include "SdkMachineTest.h"
#include "TestSupport.h"
#include "ValidatorCases.h"
#include "core/SimpleSingleton.h"
#include "platform/HidInterface.h"
#include "sim/HidSide.h"
#include "traits/VendorDeviceTraits.h"
#include "traits/VendorIdentifier.h"
#include "validators/DeviceValidatorHID.h"
#include "validators/DeviceValidatorSCSI.h"
#include "validators/DeviceValidatorSCSIAny.h"
#include "validators/DeviceValidatorSCSIQ5.h"

namespace {

using namespace vorn;
using namespace validatortest;

// Each test plugs simulated drives, builds a device record for one of their volumes or their HID
// interface and hands it to a validator, which answers yes, no or cannot tell and fills in the
// record. Record fields are checked after a yes, and the serial number also after one undecided
// answer. Injected faults, a deleted registry value and log capture separate "not this family"
// from "not known yet". The last test goes through the vendor identifier, which picks the family
// itself.
class AdminValidators : public sdktest::SdkMachineTest {};

TEST_F(AdminValidators, TheQ5ValidatorKnowsQ5DrivesByInquiryOrReportId) {
  sim::DriveDescription shouting = q5();
  shouting.identity.vendor = "MORVENT";
  shouting.identity.product = "q5 pellor";
  sim::DriveDescription byReportId = q5();
  byReportId.identity.vendor = "Rebrand";
  byReportId.identity.product = "Stick";
  // Inquiry texts match in any letter case, but the report id does not. This drive differs from
  // byReportId only in the case of that id and is refused, since its inquiry texts give no second
  // way in.
  sim::DriveDescription lowerReportId = byReportId;
  lowerReportId.identity.reportId->vendor = "q5 3";
  const struct {
    const char* name;
    sim::DriveDescription description;
    std::uint8_t lun;
    DWORD types;  // 0: the LUN's kind
    ValidationAnswer answer;
  } cases[] = {
      {"removable volume", q5(), 0, 0, VALIDATION_YES},
      {"cd volume", q5(), 1, 0, VALIDATION_YES},
      {"inquiry texts in another case", shouting, 0, 0, VALIDATION_YES},
      {"report id", byReportId, 0, 0, VALIDATION_YES},
      {"report id in lower case", lowerReportId, 0, 0, VALIDATION_NO},
      {"cd unit, removable record", q5(), 1, INTERFACE_REMOVABLE, VALIDATION_NO},
      {"kav", sim::DriveDescription::kav(), 0, 0, VALIDATION_NO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plugged plugged(c.description);
    CDeviceParams record = plugged.volumeRecord(c.lun, c.types);
    ASSERT_EQ(CDeviceValidatorSCSIQ5().isUFD(record), c.answer);
    // After a refusal there is nothing more to check in the record, so the field checks apply to
    // accepted drives only.
    if (c.answer != VALIDATION_YES) continue;
    EXPECT_EQ(record.serialNumber(), wide(c.description.identity.serial));
    EXPECT_EQ(record.getConnectionStatus(), STATUS_OK);
    // The Q5 validator leaves the firmware version at its default; the older family's validator
    // does fill it in.
    EXPECT_EQ(record.getFirmwareVersion(), CVersion());
    EXPECT_EQ(record.getVendorID(), 0x5135);
    EXPECT_EQ(record.getProductID(), 0x0005);
    EXPECT_EQ(record.getDescription().empty(), c.lun == 1) << "a CD path carries no interface data";
  }
}

TEST_F(AdminValidators, TheQ5ValidatorCannotTellAUnitThatNeverGetsReadyOrADriveWithoutSerial) {
  {
    Plugged plugged(q5());
    // Opcode 0x00 is TEST UNIT READY. Failing it every time makes the validator use up its 20
    // tests, each leaving one log line, and then answer that it cannot tell instead of no.
    plugged.drive.faults().add(sim::FaultRule::fail(sim::sense::powerOnReset()).onOpcode(0x00).always());
    sdktest::DebugCapture capture;
    CDeviceParams record = plugged.volumeRecord(0);
    EXPECT_EQ(CDeviceValidatorSCSIQ5().isUFD(record), VALIDATION_CANT_TELL);
    EXPECT_EQ(capture.linesWith(L"The device is not ready yet - test#").size(), 20u);
    EXPECT_EQ(capture.linesWith(L"CDeviceValidatorSCSIQ5::validate - exit:CANT_TELL").size(), 1u);
  }
  {
    Plugged plugged(q5());
    // Nineteen failures leave exactly the last of the 20 tests to succeed. Together with the block
    // above this fixes the bound from both sides: one more failure would change the answer.
    plugged.drive.faults().add(sim::FaultRule::fail(sim::sense::powerOnReset()).onOpcode(0x00).times(19));
    CDeviceParams record = plugged.volumeRecord(0);
    EXPECT_EQ(CDeviceValidatorSCSIQ5().isUFD(record), VALIDATION_YES) << "ready at the 20th test";
  }
  {
    // The registry does not know the letter yet.
    Plugged plugged(q5());
    const std::wstring value = std::wstring(L"\\DosDevices\\") + plugged.letter(0) + L":";
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\MountedDevices", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // The value is deleted before the record is built and validated, so the letter can no longer
    // be traced to its device. The serial number then stays empty, and the answer is "cannot
    // tell", which leaves room for a later attempt.
    ASSERT_EQ(RegDeleteValueW(key, value.c_str()), ERROR_SUCCESS);
    RegCloseKey(key);
    CDeviceParams record = plugged.volumeRecord(0);
    EXPECT_EQ(CDeviceValidatorSCSIQ5().isUFD(record), VALIDATION_CANT_TELL);
    EXPECT_TRUE(record.serialNumber().empty());
  }
}

TEST_F(AdminValidators, TheOlderFamilyValidatorFollowsTheFirmwareVersion) {
  // The description is the same as in the accepted 2.60 case. Only the fault added for
  // failParameters makes the two answers differ.
  sim::DriveDescription failingParameters = kav("2.60");
  const struct {
    const char* name;
    sim::DriveDescription description;
    std::uint8_t lun;
    bool failParameters;
    ValidationAnswer answer;
    const wchar_t* firmware;
  } cases[] = {
      {"4.30 by report id", sim::DriveDescription::kav(), 0, false, VALIDATION_YES, L"4.300"},
      {"4.30 cd", sim::DriveDescription::kav(), 1, false, VALIDATION_YES, L"4.300"},
      {"2.80 by report id", kav("2.80"), 0, false, VALIDATION_YES, L"2.800"},
      {"report id firmware replaces inquiry's", kav("2.80", "3.10"), 0, false, VALIDATION_YES, L"3.100"},
      {"2.60 by the accepted pair and 0x100", kav("2.60"), 0, false, VALIDATION_YES, L"2.600"},
      {"2.60 with 0x100 failing", failingParameters, 0, true, VALIDATION_NO, nullptr},
      {"1.50", kav("1.50"), 0, false, VALIDATION_NO, nullptr},
      {"q5", q5(), 0, false, VALIDATION_NO, nullptr},
  };
  // The cases step down through the versions: 2.80 and 4.30 pass by report id, 2.60 passes only if
  // command 0x100 also succeeds, and 1.50 is refused. Where the report id carries its own firmware
  // version it wins, so inquiry 2.80 with report id 3.10 gives 3.100.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plugged plugged(c.description);
    if (c.failParameters)
      plugged.drive.faults().add(sim::FaultRule::fail(sim::sense::invalidOpcode()).onVendorCode(0x100).always());
    CDeviceParams record = plugged.volumeRecord(c.lun);
    ASSERT_EQ(CDeviceValidatorSCSI().isUFD(record), c.answer);
    if (c.answer != VALIDATION_YES) continue;
    EXPECT_EQ(record.serialNumber(), L"KAV0000000000001");
    EXPECT_EQ(record.getFirmwareVersion().toString(), c.firmware);
    EXPECT_EQ(std::wstring(record.vendorString()), L"Kavora");
    EXPECT_EQ(record.getVendorID(), 0x4B41);
    EXPECT_EQ(record.getConnectionStatus(), STATUS_OK);
  }
}

TEST_F(AdminValidators, TheOlderFamilyValidatorCannotTellFrom43WhileTheUnitIsNotReady) {
  Plugged plugged(sim::DriveDescription::kav());
  // A unit attention is reported once and then cleared by the sense that reads it. The first
  // validation meets it and cannot tell; the second, on a fresh record, finds the unit ready
  // without any change to the drive.
  plugged.drive.raiseUnitAttention(0);
  CDeviceParams record = plugged.volumeRecord(0);
  sdktest::DebugCapture capture;
  EXPECT_EQ(CDeviceValidatorSCSI().isUFD(record), VALIDATION_CANT_TELL);
  EXPECT_EQ(capture.linesWith(L"CDeviceValidatorSCSI::validate - exit - CANT_TELL").size(), 1u);
  CDeviceParams again = plugged.volumeRecord(0);
  EXPECT_EQ(CDeviceValidatorSCSI().isUFD(again), VALIDATION_YES) << "the sense reported it once";
}

TEST_F(AdminValidators, OtherMakersDrivesPassByTheirRemovableVolume) {
  Plugged plugged(sim::DriveDescription::other());
  CDeviceParams record = plugged.volumeRecord(0);
  ASSERT_EQ(CDeviceValidatorSCSIAny().isUFD(record), VALIDATION_YES);
  EXPECT_EQ(record.serialNumber(), L"GEN000000001");
  EXPECT_EQ(record.getFirmwareVersion(), CVersion(1.0));
  EXPECT_EQ(record.getVendorID(), 0x3F3F);
  EXPECT_EQ(record.getProductID(), 0x0001);
  // The drive and unit are the same as before; only the record's interface type is now CD, and
  // that alone turns the answer to no.
  CDeviceParams cdRecord = plugged.volumeRecord(0, INTERFACE_CDROM);
  EXPECT_EQ(CDeviceValidatorSCSIAny().isUFD(cdRecord), VALIDATION_NO);
}

// A HID collection of the caller's capabilities.
class OtherHidTarget : public platform::HidTarget {
 public:
  platform::HidIdentity identity() const override { return {0x1234, 0x5678, 1, L"Maker", L"Widget", L"W1"}; }
  platform::HidDescriptor descriptor() const override {
    platform::HidDescriptor d;
    d.usagePage = 0xFF00;
    d.usage = 1;
    // HID report lengths include the report ID byte, so 9 means one ID byte and 8 bytes of data.
    d.inputReportByteLength = 9;
    d.outputReportByteLength = 9;
    // One value item is added for each of the three usage pages, all with usage 1. The output item
    // below needs its type set explicitly.
    for (USHORT page : {0xFF00, 0xFE00, 0xFD00}) {
      platform::HidValueItem item;
      item.usagePage = page;
      item.usageMin = item.usageMax = 1;
      d.values.push_back(item);
    }
    platform::HidValueItem output;
    output.reportType = platform::HidReportType::Output;
    output.usagePage = 0xFF00;
    output.usageMin = output.usageMax = 1;
    output.reportCount = 8;
    d.values.push_back(output);
    return d;
  }
  bool outputReport(std::span<const std::uint8_t>) override { return true; }
  void setReportSink(std::shared_ptr<platform::HidReportSink>) override {}
};

// The refused drive is an accepted Q5 in everything except its USB vendor and product ids, so the
// pair of ids alone causes the no. The foreign collection below is refused for its capabilities
// instead.
TEST_F(AdminValidators, TheHidValidatorWantsTheFamilysCapabilitiesAndRefusesOnePairOfIds) {
  sim::DriveDescription refused = q5();
  refused.identity.usbVendorId = 0x4B41;
  refused.identity.usbProductId = 0x0001;
  for (const auto& [name, description, answer] :
       {std::tuple{"q5", q5(), VALIDATION_YES}, std::tuple{"refused ids", refused, VALIDATION_NO}}) {
    SCOPED_TRACE(name);
    Plugged plugged(description);
    CDeviceParams record = plugged.hidRecord();
    EXPECT_EQ(CDeviceValidatorHIDWin().isUFD(record), answer);
  }
  platform::HidInterface other(L"hid#vid_1234&pid_5678#1&0#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                               std::make_shared<OtherHidTarget>());
  CDeviceParams record;
  record.setPath(L"\\\\?\\hid#vid_1234&pid_5678#1&0#{4d1e55b2-f16f-11cf-88cb-001111000030}", PATH_DEFAULT);
  record.setInterfaceTypes(INTERFACE_HID);
  sdktest::DebugCapture capture;
  EXPECT_EQ(CDeviceValidatorHIDWin().isUFD(record), VALIDATION_NO);
  // The log line confirms that the no comes from the validator's own check, not from some other
  // way out.
  EXPECT_EQ(capture.linesWith(L"CDeviceValidatorHID::isUFDImpl Validate HID Fail").size(), 1u);
}

TEST_F(AdminValidators, TheVendorIdentifierNamesTheFamilyOfEachDrive) {
  const struct {
    const char* name;
    sim::DriveDescription description;
    std::uint8_t lun;
    const wchar_t* family;
  } cases[] = {
      {"q5", q5(), 0, L"Q5"},
      {"q5 cd", q5(), 1, L"Q5"},
      {"kav", sim::DriveDescription::kav(), 0, L"KAV"},
      {"other", sim::DriveDescription::other(), 0, L"ANY Device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plugged plugged(c.description);
    CDeviceParams record = plugged.volumeRecord(c.lun);
    // All cases share this one identifier, so a family found for one drive must not carry over to
    // the next.
    CVendorIdentifier& identifier = TSimpleSingleton<CVendorIdentifier, 1>::instance();
    ASSERT_EQ(identifier.identify(record.getPath(PATH_DEFAULT, -1).c_str(), record), VALIDATION_YES);
    // The traits are what identification adds to the record. They are checked for null before the
    // name is read through them.
    ASSERT_NE(record.getTraits(), nullptr);
    EXPECT_STREQ(record.getTraits()->getName(), c.family);
    EXPECT_EQ(record.serialNumber(), wide(c.description.identity.serial));
    EXPECT_EQ(record.getVendorID(), c.description.identity.usbVendorId);
  }
}

}  // namespace
