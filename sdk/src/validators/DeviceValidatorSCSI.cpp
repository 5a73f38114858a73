/*
 * Asks a drive over SCSI whether it belongs to the older family. isUFDImpl reads INQUIRY into a
 * copy of the record, hands the copy to the virtual validate, and writes it back only on YES, so
 * subclasses can replace the decision and keep the frame around it. validate takes one of two
 * routes by firmware version, each ending in a serial number. requestSense and kindFits are shared
 * with the subclasses.
 */
#include "validators/DeviceValidatorSCSI.h"

#include <string>

#include "commands/CommandFields.h"
#include "commands/KAVDeviceCommands.h"
#include "commands/SCSICommands.h"
#include "commands/VendorSCSICommands.h"
#include "core/DeviceParams.h"
#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "transport/DeviceHandle.h"
#include "transport/SCSIExec.h"
#include "usbinfo/USBInfoParser.h"
#include "validators/OlderFamilyValidation.h"

namespace vorn {
namespace {

constexpr BYTE DEVICE_TYPE_DISK = 0;
constexpr BYTE SENSE_NOT_READY = 2;
constexpr BYTE SENSE_UNIT_ATTENTION = 6;
const CVersion kReportIdFirmware(2.7);
const CVersion kRequestSenseFirmware(4.3);

DWORD platformCode() { return TSimpleSingleton<CPlatformFactory, 1>::instance().getPlatformCode(); }

bool startsWith(const std::wstring& text, std::string_view prefix) {
  // The size test must come first, as std::equal would otherwise read past a short text. Wide and
  // narrow characters are compared by value, which suits ASCII prefixes.
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

bool acceptedPair(const CDeviceParams& record) {
  const std::wstring vendor = record.vendorString();
  const std::wstring product = record.productString();
  // Vendor and product must fit the same pair; a vendor from one pair with a product from another
  // is not accepted.
  for (const auto& pair : kOlderFamilyValidation.acceptedPairs)
    if (startsWith(vendor, pair.vendorPrefix) && startsWith(product, pair.productPrefix)) return true;
  return false;
}

// The older family's get-parameters command (0x100): the serial number, or
// empty when it fails.
std::string parametersSerial(CDeviceHandle& handle) {
  CKAVGetParamsCommand parameters;
  // The block is built over the data of the parameters object, which therefore has to outlive the
  // call and is where the reply is read from.
  CKAVSCSICommand block(parameters.getData(), parameters.getDataSize(), parameters.getCode(),
                        parameters.getDirection(), parameters.getLun());
  if (!SCSIExecutor().executeCommand(handle.handle(), block)) return {};
  return parameters.getSerialNumber();
}

ValidationAnswer exitWith(ValidationAnswer answer) {
  if (answer == VALIDATION_CANT_TELL)
    VORN_LOG(LOG_DEBUG, "CDeviceValidatorSCSI::validate - exit - CANT_TELL");
  else
    VORN_LOG(LOG_DEBUG, "CDeviceValidatorSCSI::validate - exit - fResult = %s", ValidationAnswerText(answer));
  return answer;
}

}  // namespace

bool CDeviceValidatorSCSI::requestSense(CDeviceHandle& handle, BYTE& senseKey) {
  CSCSIGetReadyCommand sense;
  if (!SCSIExecutor().executeCommand(handle.handle(), sense)) return false;
  // Reduces the reply to three values: 0 for ready, 6 for unit attention, and 2 for whatever else
  // is not ready.
  senseKey = sense.isReady() ? 0 : (sense.isUnitAttention() ? SENSE_UNIT_ATTENTION : SENSE_NOT_READY);
  return true;
}

bool CDeviceValidatorSCSI::kindFits(const CDeviceParams& record, BYTE deviceType) {
  const DWORD types = record.interfaceTypes();
  if (platformCode() == PLATFORM_WIN98SE || !(types & (INTERFACE_REMOVABLE | INTERFACE_CDROM))) return true;
  // A record with both flags passes for either type. One with only the removable flag fails for a
  // CD unit, because the CD-ROM bit is then tested.
  return (types & (deviceType == CSCSIInquiryCommand::DEVICE_TYPE_CDROM ? INTERFACE_CDROM : INTERFACE_REMOVABLE)) != 0;
}

ValidationAnswer CDeviceValidatorSCSI::isUFDImpl(CDeviceHandle& handle, CDeviceParams& record) {
  // validate changes the record before its last check, so it gets a copy; a NO or CANT_TELL then
  // leaves the caller's record as it was.
  CDeviceParams copy(record);
  CSCSIInquiryCommand inquiry;
  if (!SCSIExecutor().executeCommand(handle.handle(), inquiry)) return VALIDATION_CANT_TELL;
  const BYTE deviceType = inquiry.getDeviceType();
  if (platformCode() > PLATFORM_WINME && deviceType == CSCSIInquiryCommand::DEVICE_TYPE_CDROM) {
    BYTE senseKey = 0;
    // A CD unit that is not ready gives no verdict here, so validate is not run for it.
    if (!requestSense(handle, senseKey) || senseKey != 0) return VALIDATION_CANT_TELL;
  }
  // validate picks its route by this revision and matches these texts, so they must be in the copy
  // before the call.
  copy.setFirmwareVersion(CVersion(WidenDriveText(inquiry.getProductRevision())));
  copy.setVendorString(WidenDriveText(inquiry.getVendorId()).c_str());
  copy.setProductString(WidenDriveText(inquiry.getProductId()).c_str());
  const ValidationAnswer answer = validate(handle, copy, deviceType);
  if (answer != VALIDATION_YES) return answer;
  record = copy;
  LONG vendorId = -1;
  LONG productId = -1;
  // The lookup runs on the finished record. When it fails, or there is no provider, the ids in the
  // record are not touched.
  if (CUSBInfoParser* provider = UsbInfoProvider(); provider && provider->getVidPid(record, vendorId, productId)) {
    record.setVendorID(vendorId);
    record.setProductID(productId);
  }
  return VALIDATION_YES;
}

ValidationAnswer CDeviceValidatorSCSI::validate(CDeviceHandle& handle, CDeviceParams& record, BYTE deviceType) {
  VORN_LOG(LOG_DEBUG, "CDeviceValidatorSCSI::validate - enter");
  CVersion firmware = record.getFirmwareVersion();
  // Looks at the first character of the version text alone, and does so before this method sends a
  // command.
  if (firmware.toString().starts_with(L"1")) {
    VORN_LOG(LOG_DEBUG, "CDeviceValidatorSCSI::validate - exit - NO");
    return VALIDATION_NO;
  }
  std::wstring serial;
  // Firmware below 2.7 is known by its INQUIRY texts and gives its serial number through the
  // get-parameters command; 2.7 itself already takes the REPORT ID route.
  if (firmware < kReportIdFirmware) {
    if (!acceptedPair(record)) return exitWith(VALIDATION_NO);
    serial = WidenDriveText(parametersSerial(handle));
    if (serial.empty()) return exitWith(VALIDATION_NO);
  } else {
    CSCSIReportIdCommand reportId;
    if (!SCSIExecutor().executeCommand(handle.handle(), reportId)) return exitWith(VALIDATION_NO);
    const std::string vendor = reportId.getVendor();
    bool known = false;
    // The vendor needs only a known prefix, whereas the product text must match in full.
    for (std::string_view name : kOlderFamilyValidation.vendorNames) known = known || vendor.starts_with(name);
    if (!known || reportId.getProduct() != kOlderFamilyValidation.brandText) return exitWith(VALIDATION_NO);
    serial = WidenDriveText(reportId.getSerialNumber());
    // The version from REPORT ID replaces the INQUIRY revision, and the 4.3 test below uses the
    // new one: INQUIRY 2.7 with REPORT ID 4.3 leads to a sense request. The route is not chosen
    // again.
    if (const std::string text = reportId.getFwVersion(); !text.empty()) firmware = CVersion(WidenDriveText(text));
    if (firmware >= kRequestSenseFirmware) {
      BYTE senseKey = 0;
      if (!requestSense(handle, senseKey)) return exitWith(VALIDATION_CANT_TELL);
      // For a disk these two states leave the answer open. Other device types go on whatever the
      // key is, as long as the request itself succeeded.
      if (deviceType == DEVICE_TYPE_DISK && (senseKey == SENSE_NOT_READY || senseKey == SENSE_UNIT_ATTENTION))
        return exitWith(VALIDATION_CANT_TELL);
    }
  }
  record.setFirmwareVersion(firmware);
  record.setSerialNumber(serial.c_str());
  record.setConnectionStatus(STATUS_OK);
  if (!kindFits(record, deviceType)) return exitWith(VALIDATION_NO);
  VORN_LOG(LOG_DEBUG, "CDeviceValidatorSCSI - device %s validation ok [Version: %s]", serial.c_str(),
           firmware.toString().c_str());
  return exitWith(VALIDATION_YES);
}

}  // namespace vorn
