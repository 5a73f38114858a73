// Device records as the poll window builds them for plugged drives, and
// the drive descriptions the validator tables share.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/DeviceParams.h"
#include "platform/Machine.h"
#include "platform/PlugAndPlay.h"
#include "platform/StorageNames.h"
#include "platform/VolumeManager.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"

namespace validatortest {

// Builds drive descriptions, plugs each drive into the simulated machine and checks what the
// non-administrator validator makes of its volumes. The path runs from a description through
// Plugged, which waits for plug and play to go idle, to a record holding little more than a letter
// and an interface type. The validator answers and fills in that same record, which is then
// compared with the drive's own identity. The drive's journal shows whether control requests were
// sent on the way.
inline std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

inline sim::DriveDescription q5(const char* serial = "Q5p00000000aBcDe") {
  sim::DriveDescription description = sim::DriveDescription::q5();
  description.identity.serial = serial;
  return description;
}

// `reportIdFirmware` is set apart from `revision`, so a case can make the two disagree; left out,
// it is empty. The report id written through here has to come with the default description.
inline sim::DriveDescription kav(const char* revision, const char* reportIdFirmware = "") {
  sim::DriveDescription description = sim::DriveDescription::kav();
  description.identity.revision = revision;
  description.identity.reportId->firmware = reportIdFirmware;
  return description;
}

// A drive plugged for one case.
struct Plugged {
  explicit Plugged(const sim::DriveDescription& description) : drive(description), plug(drive) {
    EXPECT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
  }
  WCHAR letter(std::uint8_t lun) const {
    const auto volume = platform::Machine::instance().volumes().volumeOf(plug.id(), lun);
    return volume ? volume->letter : 0;
  }
  // A volume arrival's record: the letter and the kind of the LUN, or
  // `types` when given.
  vorn::CDeviceParams volumeRecord(std::uint8_t lun, DWORD types = 0) const {
    vorn::CDeviceParams record;
    // Bit 0 stands for A, so a volume at E gives 1 << 4, or 0x10.
    record.setDriveLetters(DWORD{1} << (letter(lun) - L'A'));
    // A LUN past the end of the description's list counts as removable.
    const bool cd = lun < drive.description().luns.size() && drive.description().luns[lun].kind == sim::LunKind::Cd;
    record.setInterfaceTypes(types ? types : (cd ? vorn::INTERFACE_CDROM : vorn::INTERFACE_REMOVABLE));
    return record;
  }
  // A HID arrival's record: the path, the attributes' ids and the serial string.
  vorn::CDeviceParams hidRecord() const {
    const sim::Identity& identity = drive.identity();
    platform::DeviceDescription usb;
    usb.usbVendorId = identity.usbVendorId;
    usb.usbProductId = identity.usbProductId;
    usb.serial = identity.serial;
    vorn::CDeviceParams record;
    const std::wstring path = platform::StorageNames::hidInterfacePath(usb);
    record.setPath(path.c_str(), vorn::PATH_DEFAULT);
    record.setVendorID(identity.usbVendorId);
    record.setProductID(identity.usbProductId);
    record.setSerialNumber(wide(identity.serial).c_str());
    record.setInterfaceTypes(vorn::INTERFACE_HID);
    record.composite(true);
    return record;
  }

  // Declared before `plug`, which is built from it: the drive is constructed first and destroyed
  // last.
  sim::Drive drive;
  sim::MachinePlug plug;
};

}  // namespace validatortest

#include "validators/DeviceValidatorNonAdmin.h"

namespace validatortest {

// The control requests the drive's journal holds.
inline std::size_t usbRequests(const sim::Drive& drive) {
  std::size_t count = 0;
  for (const auto& entry : drive.journal().entries()) count += entry.transport == sim::Transport::Usb;
  return count;
}

// The non-administrator validator over the volumes of plugged drives.
inline void expectNonAdminAnswers() {
  using namespace vorn;
  sim::DriveDescription storageOnly = q5("Q5p0000000000S01");
  storageOnly.identity.usb.composite = false;
  const struct {
    const char* name;
    sim::DriveDescription description;
    std::uint8_t lun;
    ValidationAnswer answer;
    bool composite;
  } cases[] = {
      {"composite q5, removable", q5(), 0, VALIDATION_YES, true},
      {"composite q5, cd", q5(), 1, VALIDATION_YES, true},
      {"storage-only q5", storageOnly, 0, VALIDATION_YES, false},
      {"serial AB", q5("AB"), 0, VALIDATION_NO, false},
      {"kav", sim::DriveDescription::kav(), 0, VALIDATION_NO, false},
      {"other", sim::DriveDescription::other(), 0, VALIDATION_NO, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plugged plugged(c.description);
    // Drops what plugging recorded, so that the count below covers only requests made from here
    // on.
    plugged.drive.journal().clear();
    CDeviceParams record = plugged.volumeRecord(c.lun);
    // The record goes in without a serial number, names, version or ids, so those checked below
    // come from the validator. A wrong answer ends the whole table, not just this case.
    ASSERT_EQ(CDeviceValidatorNonAdmin().isUFD(record), c.answer);
    // A serial number as short as "AB" must be refused without a single control request to the
    // drive.
    if (c.description.identity.serial.size() <= 2) {
      EXPECT_EQ(usbRequests(plugged.drive), 0u) << "no walk";
    }
    // The `composite` value of a refused row is therefore never compared.
    if (c.answer != VALIDATION_YES) continue;
    EXPECT_EQ(record.serialNumber(), wide(c.description.identity.serial));
    EXPECT_EQ(_wcsicmp(record.vendorString(), L"Morvent"), 0) << record.vendorString();
    EXPECT_EQ(_wcsicmp(record.productString(), L"Q5 Pellor"), 0) << record.productString();
    EXPECT_EQ(record.getFirmwareVersion(), CVersion(L"2.30"));
    EXPECT_EQ(record.isComposite(), c.composite);
    EXPECT_EQ(record.getVendorID(), 0x5135);
    EXPECT_EQ(record.getProductID(), 0x0005);
  }
}

}  // namespace validatortest
