/*
 * Traits for drives that describe themselves: services are registered from a list the drive
 * returns, and capacity, LUN count and firmware version each come from a private command.
 * getLunsNum and setFwVersion open a handle of their own from the record, whereas
 * calculateCapacity works on the caller's. Outputs and record are written only after the command
 * has succeeded, so a failed call leaves the earlier values.
 */
#include "traits/VendorDeviceTraitsQ5.h"

#include "commands/DiskInterfacePAHid.h"
#include "commands/Q5AUXCommands.h"
#include "storage/HAUtilsQ5.h"
#include "commands/Q5ConfigCommands.h"
#include "commands/Q5ServiceCommands.h"
#include "commands/VendorSCSICommands.h"
#include "core/DeviceParams.h"
#include "logger/Log.h"
#include "validators/DeviceValidatorHID.h"
#include "validators/DeviceValidatorNonAdmin.h"
#include "validators/DeviceValidatorSCSIQ5.h"
#include "traits/DriveHandle.h"
#include "traits/Q5ServiceFactory.h"
#include "transport/PrivateExec.h"

namespace vorn {

namespace {

// Service 3's record up to the flash size, in the short form.
constexpr DWORD DEVICE_RECORD_LENGTH = 39;
// The field is 4 bytes long and ends at 35 + 4 = 39, exactly the record length requested, so the
// two constants have to change together.
constexpr DWORD FLASH_SECTORS_OFFSET = 35;
constexpr ULONGLONG SECTOR_BYTES = 512;

}  // namespace

ValidationAnswer CVendorDeviceTraitsQ5::validate(LPCWSTR, CDeviceParams& record, bool privilegeO) {
  // With the privilege the interface types play no part. Without it HID is tested before the
  // volume types, so a drive with both a HID and a CD-ROM interface goes to the HID validator.
  if (privilegeO) return CDeviceValidatorSCSIQ5().isUFD(record);
  const DWORD types = record.interfaceTypes();
  if (types & INTERFACE_HID) return CDeviceValidatorHIDWin().isUFD(record);
  if (types & (INTERFACE_REMOVABLE | INTERFACE_CDROM)) return CDeviceValidatorNonAdmin().isUFD(record);
  return VALIDATION_NO;
}

bool CVendorDeviceTraitsQ5::registerAPIs(CUFDImpl& device) {
  Q5ServiceList services;
  // On failure nothing from the list is registered, though the discovery service itself may
  // already be in `device`, since discovery registers it before running it.
  if (DiscoverQ5Services(device, services) != STATUS_OK) return false;
  RegisterQ5Services(device, services);
  return true;
}

CDiskInterface* CVendorDeviceTraitsQ5::createDiskInterface() const { return new CDiskInterfacePAHid; }

CSCSICommand* CVendorDeviceTraitsQ5::createCommand(void* data, DWORD dataLength, WORD code, BYTE direction,
                                                   BYTE lun, DWORD timeoutMs) const {
  return new CQ5SCSICommand(data, dataLength, code, direction, lun, timeoutMs);
}

std::unique_ptr<CSCSICommand> CVendorDeviceTraitsQ5::createOwnBufferCommand(DWORD dataLength, WORD code,
                                                                            BYTE direction, BYTE lun,
                                                                            DWORD timeoutMs) const {
  return std::make_unique<CQ5SCSICommand>(dataLength, code, direction, lun, timeoutMs);
}

bool CVendorDeviceTraitsQ5::calculateCapacity(CDeviceHandle& handle, ULONGLONG& capacity) {
  CQ5_SD_QueryService_Cmd query(Q5_SERVICE_DISCOVERY, DEVICE_RECORD_LENGTH, false);
  if (!ExecutePrivateCommand(handle, query)) {
    VORN_LOG(LOG_ERROR, "Q5: CVendorDeviceTraitsQ5::calculateCapacity(): Execution query command failure");
    return false;
  }
  // Without these four bytes in the reply the call ends here, before they are read as a number.
  if (!ReplyBytes(query, FLASH_SECTORS_OFFSET, 4)) return false;
  // The sector count is widened first, as the product can exceed 32 bits: 15,728,640 sectors give
  // 8,053,063,680 bytes.
  capacity = ULONGLONG{ReplyDword(query, FLASH_SECTORS_OFFSET)} * SECTOR_BYTES;
  return true;
}

STATUS CVendorDeviceTraitsQ5::getLunsNum(CDeviceParams& record, DWORD& luns) {
  CDriveHandle handle(record);
  if (!handle.isOpen()) {
    VORN_LOG(LOG_ERROR, "CVendorDeviceTraitsQ5::getLunsNum(): Opening handle to device failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  CQ5CfgGetDeviceCfgCmd domains(1);
  if (!ExecutePrivateCommand(handle, domains)) {
    VORN_LOG(LOG_ERROR, "CVendorDeviceTraitsQ5::getLunsNum(): Execution of GetDomains command failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  // Each domain counts as one LUN; unlike the other families, drive letters are not consulted.
  luns = domains.GetDomainsNum();
  return STATUS_OK;
}

STATUS CVendorDeviceTraitsQ5::setFwVersion(CDeviceParams& record) {
  CDriveHandle handle(record);
  if (!handle.isOpen()) {
    VORN_LOG(LOG_ERROR, "CVendorDeviceTraitsQ5::setFwVersion(): Opening handle to device failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  CQ5_AUX_GetFwVersion_Cmd version;
  if (!ExecutePrivateCommand(handle, version)) return STATUS_COMMUNICATION_FAILURE;
  record.setFirmwareVersion(CVersion(version.getVersionText()));
  return STATUS_OK;
}

std::unique_ptr<CHAUtils> CVendorDeviceTraitsQ5::createHAUtils() const { return std::make_unique<CHAUtilsQ5>(); }

}  // namespace vorn
