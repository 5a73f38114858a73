// Finds the USB ids and speed of the drive with a given serial number.
#pragma once

#include <string>
#include <windows.h>

#include "usb/DeviceTreeVisit.h"

namespace vorn::usb {

class CUSBCapabilitiesVisitor : public CDeviceTreeVisit::CVisitor {
 public:
  static constexpr DWORD SPEED_UNKNOWN = 0;
  static constexpr DWORD SPEED_FULL = 1;
  static constexpr DWORD SPEED_HIGH = 2;

  // At most 256 characters of `serialNumber` are kept.
  explicit CUSBCapabilitiesVisitor(const std::wstring& serialNumber);

  bool visit(const CUSBDevice& device) override;

  // SPEED_UNKNOWN until the drive was found.
  DWORD getUSBSpeed() const { return m_speed; }

 private:
  std::wstring m_serialNumber;
  DWORD m_speed = SPEED_UNKNOWN;
};

}  // namespace vorn::usb
