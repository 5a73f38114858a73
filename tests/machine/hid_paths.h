// The HID interface of a plugged drive, as a program opens it.
#pragma once

#include <string>

#include "platform/StorageNames.h"
#include "sim/Drive.h"
#include "windows.h"

namespace machinetest {

inline std::wstring hidPathOf(const sim::Drive& drive) {
  platform::DeviceDescription usb;
  usb.usbVendorId = drive.identity().usbVendorId;
  usb.usbProductId = drive.identity().usbProductId;
  usb.serial = drive.identity().serial;
  return platform::StorageNames::hidInterfacePath(usb);
}

inline HANDLE openHid(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

}  // namespace machinetest
