// The visitors that find a Q5 drive by its serial number and its USB
// identification string, and the two that trigger its HID operations.
#pragma once

#include <string>
#include <windows.h>

#include "usb/DeviceTreeVisit.h"

namespace vorn::usb {

// Every read uses language 0x0409. A visitor is a stack object of one walk.
class CQ5ValidationVisitor : public CDeviceTreeVisit::CVisitor {
 public:
  // At most 256 characters of `serialNumber` are kept; it is compared in
  // exact case.
  explicit CQ5ValidationVisitor(const std::wstring& serialNumber);

  // The drive of the serial number whose identification string begins with
  // "Q5": found, and the walk stops.
  bool visit(const CUSBDevice& device) override;

  bool isFound() const { return m_found; }
  USHORT getVendorID() const { return m_vendorId; }
  USHORT getProductID() const { return m_productId; }
  const std::wstring& getDescription() const { return m_description; }
  // The device node's service names a composite device: "usbccgp", or
  // "usbhub" on Windows 2000.
  bool isComposite() const;

 protected:
  // Reads the device's ids, serial number, node texts and identification
  // string; true when the serial number matched and the string was read.
  bool identify(const CUSBDevice& device, UCHAR& idIndex, std::wstring& idText);
  // The identified Q5 drive whose version digit has bit 1 or 2 set.
  bool isSwitchable(const CUSBDevice& device, UCHAR& idIndex);
  void setFound(bool found) { m_found = found; }
  const std::wstring& serialNumber() const { return m_serialNumber; }

 private:
  bool m_found = false;
  std::wstring m_serialNumber;
  USHORT m_vendorId = 0;
  USHORT m_productId = 0;
  std::wstring m_description;
  std::wstring m_service;
};

// Turns a storage-only drive composite: reads string descriptors A, A, B,
// B, A (A and B the two after the identification string), then A once more,
// under the drive's HID mutex. Found: all five reads succeeded.
class CQ5CompSwitchTriggerVisitor : public CQ5ValidationVisitor {
 public:
  using CQ5ValidationVisitor::CQ5ValidationVisitor;
  bool visit(const CUSBDevice& device) override;
};

// Resets the drive's HID interface: reads string descriptor B once. Found:
// the read succeeded.
class CQ5HidResetCommandVisitor : public CQ5ValidationVisitor {
 public:
  using CQ5ValidationVisitor::CQ5ValidationVisitor;
  bool visit(const CUSBDevice& device) override;
};

}  // namespace vorn::usb
