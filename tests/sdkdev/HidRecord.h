// The device record of a plugged drive that a process reaches over HID: its
// serial number, the HID interface as its default path and the traits given.
#pragma once

#include <string>

#include "core/DeviceParams.h"
#include "platform/StorageNames.h"
#include "sim/Drive.h"

namespace sdkdevtest {

inline vorn::CDeviceParams hidRecordOf(const sim::Drive& drive, vorn::CVendorDeviceTraits& traits) {
  const sim::Identity& identity = drive.identity();
  platform::DeviceDescription usb;
  usb.usbVendorId = identity.usbVendorId;
  usb.usbProductId = identity.usbProductId;
  usb.serial = identity.serial;
  const std::wstring serial(identity.serial.begin(), identity.serial.end());
  vorn::CDeviceParams record;
  record.setSerialNumber(serial.c_str());
  record.setInterfaceTypes(vorn::INTERFACE_HID);
  record.setPath(platform::StorageNames::hidInterfacePath(usb).c_str(), vorn::PATH_DEFAULT);
  record.setConnectionStatus(vorn::STATUS_OK);
  record.setTraits(&traits);
  return record;
}

}  // namespace sdkdevtest
