/*
 * Traits whose answers depend on the drive's firmware version: it selects the services to
 * register, the way capacity is read and the way LUNs are counted. The version therefore has to be
 * known before those calls; setFwVersion is the method here that stores it in the record. Capacity
 * and configuration are asked with private commands, while the version itself is read with a
 * standard SCSI command.
 */
#include "traits/VendorDeviceTraitsKAV.h"

#include <string>

#include "commands/CommandFields.h"
#include "storage/HAUtils.h"
#include "commands/DiskInterface.h"
#include "commands/KAVDeviceCommands.h"
#include "commands/SCSICommands.h"
#include "commands/VendorSCSICommands.h"
#include "core/DeviceParams.h"
#include "core/SimpleSingleton.h"
#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "validators/DeviceValidatorSCSI.h"
#include "traits/DriveHandle.h"
#include "traits/KAVServiceFactory.h"
#include "transport/PrivateExec.h"
#include "transport/SCSIExec.h"
#include "transport/VersionFactory.h"

namespace vorn {

namespace {

const CVersion kDepositCapacityFirmware(2.5);
const CVersion kConfigurationFirmware(CKAVGetConfigurationCommand::FIRST_FIRMWARE);
const CVersion kTwinFirmware(L"1.11");

constexpr ULONGLONG SECTOR_BYTES = 512;

}  // namespace

ValidationAnswer CVendorDeviceTraitsKAV::validate(LPCWSTR, CDeviceParams& record, bool privilegeO) {
  if (!privilegeO) return VALIDATION_NO;
  return CDeviceValidatorSCSI().isUFD(record);
}

bool CVendorDeviceTraitsKAV::registerAPIs(CUFDImpl& device) {
  // The result of each registration is ignored, so an entry with a null maker is passed over and
  // the rest still register.
  for (const ServiceFactoryEntry* service : KAVServicesFor(device.getFirmwareVersion()))
    RegisterMadeService(device, service->make, 0);
  return true;
}

bool CVendorDeviceTraitsKAV::isValidSerial(LPCWSTR serial) const {
  // The null test has to come first, because building a wstring_view from a null pointer is
  // undefined.
  return serial && std::wstring_view(serial).size() == SERIAL_LENGTH;
}

CSCSICommand* CVendorDeviceTraitsKAV::createCommand(void* data, DWORD dataLength, WORD code, BYTE direction,
                                                    BYTE lun, DWORD) const {
  return new CKAVSCSICommand(data, dataLength, code, direction, lun);
}

std::unique_ptr<CSCSICommand> CVendorDeviceTraitsKAV::createOwnBufferCommand(DWORD dataLength, WORD code,
                                                                             BYTE direction, BYTE lun,
                                                                             DWORD) const {
  return std::make_unique<CKAVSCSICommand>(dataLength, code, direction, lun);
}

bool CVendorDeviceTraitsKAV::calculateCapacity(CDeviceHandle& handle, ULONGLONG& capacity) {
  // The cast gives null when the handle has no parameters or parameters of another type; without
  // the record there is no firmware version to choose a method by.
  const auto* record = dynamic_cast<const CDeviceParams*>(handle.params());
  if (!record) return false;
  if (record->getFirmwareVersion() < kDepositCapacityFirmware) {
    CDiskInterface* disk = TSimpleSingleton<CVersionFactory, 1>::instance().getDiskInterface(handle);
    // The disk interface answers in kilobytes: 2,000 becomes 2,048,000 bytes. A missing interface
    // counts as 0, which is refused before `capacity` is written.
    const ULONGLONG kilobytes = disk ? disk->capacityKB(handle) : 0;
    if (kilobytes == 0) return false;
    capacity = kilobytes * 1024;
    return true;
  }
  CKAVGetDepositParamsCommand deposit;
  if (!ExecutePrivateCommand(handle, deposit)) return false;
  // Widening before the multiplication keeps the product in 64 bits: 8,388,608 sectors already
  // make 4,294,967,296 bytes, one more than a DWORD can hold.
  capacity = ULONGLONG{deposit.getWord1()} * SECTOR_BYTES;
  return true;
}

STATUS CVendorDeviceTraitsKAV::getLunsNum(CDeviceParams& record, DWORD& luns) {
  CDeviceHandle handle(&record, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  // This check covers the HID and drive-letter answers below as well, although those send no
  // private command.
  if (!TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_O)) return STATUS_ERROR;
  if (record.interfaceTypes() & INTERFACE_HID) {
    luns = 1;
    return STATUS_OK;
  }
  const CVersion firmware = record.getFirmwareVersion();
  if (firmware >= kConfigurationFirmware) {
    CKAVGetConfigurationCommand configuration;
    if (!ExecutePrivateCommand(handle, configuration)) return STATUS_DEVICE_NOT_CONNECTED;
    switch (configuration.getMode()) {
      case CKAVGetConfigurationCommand::MODE_CD_AND_DEPOSIT:
      case CKAVGetConfigurationCommand::MODE_CD: luns = 2; return STATUS_OK;
      case CKAVGetConfigurationCommand::MODE_REMOVABLE: luns = 1; return STATUS_OK;
      default: return STATUS_ERROR;
    }
  }
  // Reached only below the configuration firmware, and matches this one version exactly; its
  // neighbours on either side go on to the drive letters.
  if (firmware == kTwinFirmware) {
    luns = 2;
    return STATUS_OK;
  }
  return countDriveLetters(record, luns);
}

STATUS CVendorDeviceTraitsKAV::setFwVersion(CDeviceParams& record) {
  CDriveHandle handle(record);
  if (!handle.isOpen()) {
    VORN_LOG(LOG_ERROR, "CVendorDeviceTraitsKAV::setFwVersion(): Opening handle to device failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  CSCSIReportIdCommand reportId;
  if (!SCSIExecutor().executeCommand(handle.handle(), reportId)) return STATUS_COMMUNICATION_FAILURE;
  const std::string text = reportId.getFwVersion();
  // An empty text is refused before the record is touched, so the version it held until now stays
  // in place.
  if (text.empty()) return STATUS_COMMUNICATION_FAILURE;
  record.setFirmwareVersion(CVersion(WidenDriveText(text)));
  return STATUS_OK;
}

std::unique_ptr<CHAUtils> CVendorDeviceTraitsKAV::createHAUtils() const { return std::make_unique<CHAUtils>(); }

}  // namespace vorn
