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

  // The drive of the serial number (exact case): keeps its ids and the speed
  // of its bulk endpoint 1, else 2, and stops.
  bool visit(const CUSBDevice& device) override;

  USHORT getVendorID() const { return m_vendorId; }
  USHORT getProductID() const { return m_productId; }
  // SPEED_UNKNOWN until the drive was found, and for a drive without a
  // bulk endpoint 1 or 2.
  DWORD getUSBSpeed() const { return m_speed; }

 private:
  std::wstring m_serialNumber;
  USHORT m_vendorId = 0;
  USHORT m_productId = 0;
  DWORD m_speed = SPEED_UNKNOWN;
};

}  // namespace vorn::usb
