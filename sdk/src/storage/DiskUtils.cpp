/*
 * Forwards each call to the implementation object, which holds all the state. If that object could
 * not be allocated, the calls answer false or null instead.
 */
#include "vorn/DiskUtils.h"

#include <new>

#include "logger/Log.h"
#include "storage/DiskUtilsImpl.h"

namespace vorn {

CDiskUtils::CDiskUtils(bool keepOwnership) {
  try {
    m_pImpl = std::make_unique<CDiskUtilsImpl>(keepOwnership);
  } catch (const std::bad_alloc&) {
    KavAssertFailed("m_pImpl", __FILE__, __LINE__);
  }
}

// Defined here because destroying the implementation needs its complete type, which this file
// includes.
CDiskUtils::~CDiskUtils() = default;

bool CDiskUtils::umountDisk(IDeviceRecord& record, bool unlock, bool removableOnly) {
  return m_pImpl && m_pImpl->umountDisk(record, unlock, removableOnly);
}

CDeviceHandle* CDiskUtils::getLockedVolumeHandle(DWORD domainType) {
  return m_pImpl ? m_pImpl->getLockedVolumeHandle(domainType) : nullptr;
}

CDeviceHandle* CDiskUtils::getLockedVolumeHandleByLetter(LPCWSTR path) {
  return m_pImpl ? m_pImpl->getLockedVolumeHandleByLetter(path) : nullptr;
}

}  // namespace vorn
