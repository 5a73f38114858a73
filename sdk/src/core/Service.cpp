#include "vorn/Service.h"

#include "core/KAVAPI.h"
#include "core/NamedMutex.h"
#include "core/NamedMutexLock.h"
#include "core/ServiceImpl.h"
#include "core/SimpleSingleton.h"
#include "core/UFDImpl.h"
#include "transport/HIDHandleMgr.h"

namespace vorn {
namespace {

// The look-up of the drive's implementation, under the drive's
// composite-switch mutex. A mutex that cannot be had leaves the look-up
// unguarded, as the HID transport does.
CServiceImpl* lookUp(WORD type, CUFDImpl& device) {
  const std::shared_ptr<CNamedMutex> mutex =
      TSimpleSingleton<CHIDHandleMgr, 1>::instance().getCompositeSwitchMutex(device.getSerial());
  if (!mutex) return dynamic_cast<CServiceImpl*>(device.queryService(MakeServiceName(type)));
  CNamedMutexLock lock(*mutex);
  return dynamic_cast<CServiceImpl*>(device.queryService(MakeServiceName(type)));
}

}  // namespace

CService::CService(WORD type) : m_type(type) {}

CService::CService(WORD type, CUFDImpl* device) : m_pImpl(device ? lookUp(type, *device) : nullptr), m_type(type) {}

CService::~CService() = default;

STATUS CService::getServiceVersion(WORD& version) const {
  if (!m_pImpl) return STATUS_NOT_SUPPORTED;
  version = m_pImpl->getServiceVersion();
  return STATUS_OK;
}

STATUS CService::getServiceRootSpecificFields(BYTE* buffer, DWORD bufferLength, DWORD& length) const {
  if (!m_pImpl) return STATUS_NOT_SUPPORTED;
  return m_pImpl->getServiceRootSpecificFields(m_type, buffer, bufferLength, length);
}

}  // namespace vorn
