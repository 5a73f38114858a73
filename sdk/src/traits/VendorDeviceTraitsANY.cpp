#include "traits/VendorDeviceTraitsANY.h"


#include "any/UtilsImpl.h"
#include "commands/DiskInterface.h"
#include "core/DeviceParams.h"
#include "storage/HAUtils.h"
#include "core/SimpleSingleton.h"
#include "validators/DeviceValidatorSCSIAny.h"
#include "traits/ServiceFactory.h"
#include "transport/VersionFactory.h"

namespace vorn {

namespace {

std::unique_ptr<CKAVAPI> makeUtilities(CUFDImpl& device, WORD) { return std::make_unique<any::CUtilsImpl>(&device); }

constexpr ServiceFactoryEntry kServices[] = {
    {"utilities", makeUtilities},
    {"direct communication", nullptr},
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
  const ULONGLONG kilobytes = disk ? disk->capacityKB(handle) : 0;
  if (kilobytes == 0) return false;
  capacity = kilobytes * 1024;
  return true;
}

std::unique_ptr<CHAUtils> CVendorDeviceTraitsANY::createHAUtils() const { return nullptr; }

}  // namespace vorn
