/*
 * Traits for drives that take no private commands: recognition goes to a SCSI validator, services
 * come from a fixed two-entry table, and capacity comes from the disk interface chosen for the
 * handle. The makers run through RegisterMadeService with version 0, and the template below
 * ignores that argument.
 */
#include "traits/VendorDeviceTraitsANY.h"


#include "any/UtilsImpl.h"
#include "kav/DirectCommunicationImpl.h"
#include "commands/DiskInterface.h"
#include "core/DeviceParams.h"
#include "storage/HAUtils.h"
#include "core/SimpleSingleton.h"
#include "validators/DeviceValidatorSCSIAny.h"
#include "traits/ServiceFactory.h"
#include "transport/VersionFactory.h"

namespace vorn {

namespace {

template <class Service>
std::unique_ptr<CKAVAPI> make(CUFDImpl& device, WORD) {
  return std::make_unique<Service>(&device);
}

constexpr ServiceFactoryEntry kServices[] = {
    {"utilities", make<any::CUtilsImpl>},
    {"direct communication", make<kav::CDirectCommunicationImpl>},
};

}  // namespace

ValidationAnswer CVendorDeviceTraitsANY::validate(LPCWSTR, CDeviceParams& record, bool privilegeO) {
  if (!privilegeO) return VALIDATION_NO;
  return CDeviceValidatorSCSIAny().isUFD(record);
}

bool CVendorDeviceTraitsANY::registerAPIs(CUFDImpl& device) {
  for (const ServiceFactoryEntry& service : kServices) RegisterMadeService(device, service.make, 0);
  return true;
}

bool CVendorDeviceTraitsANY::calculateCapacity(CDeviceHandle& handle, ULONGLONG& capacity) {
  CDiskInterface* disk = TSimpleSingleton<CVersionFactory, 1>::instance().getDiskInterface(handle);
  // A missing disk interface counts as 0 kilobytes, and 0 is taken as no answer, so `capacity`
  // stays untouched then.
  const ULONGLONG kilobytes = disk ? disk->capacityKB(handle) : 0;
  if (kilobytes == 0) return false;
  capacity = kilobytes * 1024;
  return true;
}

std::unique_ptr<CHAUtils> CVendorDeviceTraitsANY::createHAUtils() const { return nullptr; }

}  // namespace vorn
