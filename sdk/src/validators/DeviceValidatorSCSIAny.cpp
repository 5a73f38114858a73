/*
 * Accepts a removable drive on the word of the USB identity provider alone. The INQUIRY before
 * this step and the USB id lookup after it come from CDeviceValidatorSCSI, which also passes a
 * copy of the record, so nothing set here reaches the caller without a YES.
 */
#include "validators/DeviceValidatorSCSIAny.h"

#include "core/DeviceParams.h"
#include "logger/Log.h"
#include "usbinfo/USBInfoParser.h"

namespace vorn {

ValidationAnswer CDeviceValidatorSCSIAny::validate(CDeviceHandle&, CDeviceParams& record, BYTE) {
  VORN_LOG(LOG_DEBUG, "CDeviceValidatorSCSIAny::validate - enter");
  ValidationAnswer answer = VALIDATION_NO;
  if (record.interfaceTypes() & INTERFACE_REMOVABLE) {
    CUSBInfo info;
    if (CUSBInfoParser* provider = UsbInfoProvider()) provider->getInfoByParams(record, info);
    // Also false when there is no provider, since the info then stays as constructed.
    if (!info.serialNumber.empty()) {
      record.setSerialNumber(info.serialNumber.c_str());
      record.setConnectionStatus(STATUS_OK);
      record.setFirmwareVersion(CVersion(info.revision));
      record.setDescription(info.interfaceData);
      VORN_LOG(LOG_DEBUG, "CDeviceValidatorSCSIAny - device %s validation ok", info.serialNumber.c_str());
      answer = VALIDATION_YES;
    }
  }
  VORN_LOG(LOG_DEBUG, "CDeviceValidatorSCSIAny::validate - exit - fResult = %s", ValidationAnswerText(answer));
  return answer;
}

}  // namespace vorn
