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

inline std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

inline sim::DriveDescription q5(const char* serial = "Q5p00000000aBcDe") {
  sim::DriveDescription description = sim::DriveDescription::q5();
  description.identity.serial = serial;
  return description;
}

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
    record.setDriveLetters(DWORD{1} << (letter(lun) - L'A'));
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

  sim::Drive drive;
  sim::MachinePlug plug;
};

}  // namespace validatortest
