/*
 * Recognises a Q5 drive inside the frame of CDeviceValidatorSCSI. The unit must first respond,
 * then its texts must match, and then the USB identity provider must know a serial number.
 * Failures that may pass with time give CANT_TELL, and a mismatch of texts or type flags gives NO.
 */
#include "validators/DeviceValidatorSCSIQ5.h"

#include "commands/CommandFields.h"
#include "commands/SCSICommands.h"
#include "core/DeviceParams.h"
#include "logger/Log.h"
#include "transport/DeviceHandle.h"
#include "transport/SCSIExec.h"
#include "usbinfo/USBInfoParser.h"
#include "validators/Q5StringIdParser.h"
#include "vorn/SDKUtils.h"

namespace vorn {
namespace {

ValidationAnswer cantTell() {
  VORN_LOG(LOG_DEBUG, "CDeviceValidatorSCSIQ5::validate - exit:CANT_TELL");
  return VALIDATION_CANT_TELL;
}

ValidationAnswer exitWith(ValidationAnswer answer) {
  VORN_LOG(LOG_DEBUG, "CDeviceValidatorSCSIQ5::validate - exit - fResult = %s", ValidationAnswerText(answer));
  return answer;
}

bool reportsQ5(CDeviceHandle& handle) {
  CSCSIReportIdCommand reportId;
  return SCSIExecutor().executeCommand(handle.handle(), reportId) &&
         Q5StringIdMatches(WidenDriveText(reportId.getVendor()));
}

}  // namespace

ValidationAnswer CDeviceValidatorSCSIQ5::validate(CDeviceHandle& handle, CDeviceParams& record, BYTE deviceType) {
  VORN_LOG(LOG_DEBUG, "CDeviceValidatorSCSIQ5::validate - enter");
  if (CSDKUtils::PollForUnitReady(handle) == CSDKUtils::UNIT_GAVE_UP) return cantTell();
  // REPORT ID is sent only if the INQUIRY texts do not match, so a drive known by those is spared
  // the extra command.
  if (!CQ5SCSIInquiryStringIdParser(record.vendorString(), record.productString()).matches() && !reportsQ5(handle))
    return exitWith(VALIDATION_NO);
  CUSBInfo info;
  CUSBInfoParser* provider = UsbInfoProvider();
  if (provider) provider->getInfoByParams(record, info);
  record.setDescription(info.interfaceData);
  VORN_LOG(LOG_DEBUG, "CDeviceValidatorSCSIQ5::validate - Additional Data inside Interface for Registry = %s",
           info.interfaceData.c_str());
  BYTE senseKey = 0;
  // Only the success of the request counts here; the sense key itself is not examined.
  if (!requestSense(handle, senseKey)) return cantTell();
  // Windows 9x, Me and NT 4 have no provider to ask.
  if (provider && info.serialNumber.empty()) {
    // Reached only with a provider present. Where there is none, the drive can still be accepted,
    // with whatever empty serial number the info holds.
    VORN_LOG(LOG_DEBUG, "CDeviceValidatorSCSIQ5::validate - no serial number for the drive yet");
    return cantTell();
  }
  // Replaces the INQUIRY revision that isUFDImpl stored with a default version, which is also what
  // the log line below prints.
  record.setFirmwareVersion(CVersion());
  record.setSerialNumber(info.serialNumber.c_str());
  record.setConnectionStatus(STATUS_OK);
  if (!kindFits(record, deviceType)) return exitWith(VALIDATION_NO);
  VORN_LOG(LOG_DEBUG, "CDeviceValidatorSCSIQ5 - device %s validation ok [Version: %s]", info.serialNumber.c_str(),
           record.getFirmwareVersion().toString().c_str());
  return exitWith(VALIDATION_YES);
}

}  // namespace vorn
