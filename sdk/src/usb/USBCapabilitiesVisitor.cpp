/*
 * Matches devices by serial number and derives the bus speed from the packet size of a bulk
 * endpoint, without asking the device for its speed.
 */
#include "usb/USBCapabilitiesVisitor.h"

#include "usb/USBDevice.h"

namespace vorn::usb {

namespace {
constexpr std::size_t SERIAL_LEN = 256;
constexpr USHORT HIGH_SPEED_PACKET = 512;

bool isBulk(const USB_ENDPOINT_DESCRIPTOR& endpoint) {
  // The low two bits of bmAttributes hold the transfer type; the others must be masked off.
  return (endpoint.bmAttributes & USB_ENDPOINT_TYPE_MASK) == USB_ENDPOINT_TYPE_BULK;
}
}  // namespace

CUSBCapabilitiesVisitor::CUSBCapabilitiesVisitor(const std::wstring& serialNumber)
    : m_serialNumber(serialNumber.substr(0, SERIAL_LEN)) {}

bool CUSBCapabilitiesVisitor::visit(const CUSBDevice& device) {
  std::wstring serial;
  USHORT vendorId = 0;
  USHORT productId = 0;
  if (!device.getSerialNumber(serial, CUSBDevice::LANGUAGE_EN_US) || serial != m_serialNumber ||
      !device.getIds(vendorId, productId))
    return false;
  m_vendorId = vendorId;
  m_productId = productId;
  stop();
  USB_ENDPOINT_DESCRIPTOR endpoint{};
  // The endpoint that passes isBulk is the one left in `endpoint`: 512 bytes means high speed, 64
  // full speed.
  if ((device.getEndpointDescriptor(1, endpoint) && isBulk(endpoint)) ||
      (device.getEndpointDescriptor(2, endpoint) && isBulk(endpoint)))
    m_speed = endpoint.wMaxPacketSize == HIGH_SPEED_PACKET ? SPEED_HIGH : SPEED_FULL;
  return true;
}

}  // namespace vorn::usb
