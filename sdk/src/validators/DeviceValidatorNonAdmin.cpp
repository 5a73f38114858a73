/*
 * Recognises a volume without sending a command to it. The USB identity provider supplies the
 * serial number, and the walk of the USB tree must then find a device for that number, which also
 * yields the USB ids and the composite flag.
 */
#include "validators/DeviceValidatorNonAdmin.h"

#include <algorithm>

#include "core/DeviceParams.h"
#include "transport/DeviceHandle.h"
#include "usb/Q5ValidationVisitor.h"
#include "usbinfo/USBInfoParser.h"

namespace vorn {
namespace {

constexpr std::size_t SHORTEST_SERIAL = 3;

std::wstring blanksForUnderscores(std::wstring text) {
  std::replace(text.begin(), text.end(), L'_', L' ');
  return text;
}

}  // namespace

ValidationAnswer CDeviceValidatorNonAdmin::isUFD(CDeviceParams& record) {
  // Never opened; it only fills the handle parameter of isUFDImpl, which ignores it.
  CDeviceHandle closed(&record, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  return isUFDImpl(closed, record);
}

ValidationAnswer CDeviceValidatorNonAdmin::isUFDImpl(CDeviceHandle&, CDeviceParams& record) {
  CUSBInfo info;
  if (CUSBInfoParser* provider = UsbInfoProvider()) provider->getInfoByParams(record, info);
  // Without a provider the info stays as constructed, so that case also ends here.
  if (info.serialNumber.size() < SHORTEST_SERIAL) return VALIDATION_NO;
  record.setSerialNumber(info.serialNumber.c_str());
  record.setVendorString(blanksForUnderscores(info.vendor).c_str());
  record.setProductString(blanksForUnderscores(info.product).c_str());
  record.setFirmwareVersion(CVersion(info.revision));
  usb::CQ5ValidationVisitor visitor(info.serialNumber);
  usb::CDeviceTreeVisit().Visit(visitor);
  if (!visitor.isFound()) return VALIDATION_NO;
  if (visitor.isComposite()) record.composite(true);
  record.setVendorID(visitor.getVendorID());
  // A product id already in the record wins over the one from the tree; the vendor id is
  // overwritten either way.
  if (record.getProductID() == -1) record.setProductID(visitor.getProductID());
  return VALIDATION_YES;
}

}  // namespace vorn
