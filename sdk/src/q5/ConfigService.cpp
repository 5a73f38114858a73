/*
 * Public configuration service: each call looks up the device's CConfigServiceImpl and forwards to
 * it, or returns STATUS_NOT_SUPPORTED when there is none. Apart from turning option flags into
 * separate switches it adds no logic, so checks and error codes come from the implementation.
 */
#include "vorn/q5/ConfigService.h"

#include "q5/ConfigServiceImpl.h"

namespace vorn::q5 {

CConfigService::CConfigService() : CService(SERVICE_TYPE) {}

CConfigService::CConfigService(CUFDImpl* device) : CService(SERVICE_TYPE, device) {}

STATUS CConfigService::setDomains(CDomainsContainer& domains, WORD flags, CProgressCallback* progress,
                                  CDomainsContainer* blockingDomains) const {
  CConfigServiceImpl* config = impl<CConfigServiceImpl>();
  if (!config) return STATUS_NOT_SUPPORTED;
  // Locking and formatting are on unless their bit disables them, while force is off unless its
  // bit enables it. Flags of 0 therefore mean lock, format and no force.
  return config->setDomains(domains, (flags & DISABLE_DEVICE_LOCK) == 0, (flags & DISABLE_FORMAT) == 0,
                            (flags & ENABLE_FORCE) != 0, progress, blockingDomains);
}

STATUS CConfigService::getDomains(CDomainsContainer& domains) const {
  CConfigServiceImpl* config = impl<CConfigServiceImpl>();
  return config ? config->getDomains(domains) : STATUS_NOT_SUPPORTED;
}

STATUS CConfigService::getNearestValidDomainSize(DOMAIN_TYPE type, ULONGLONG size, ULONGLONG& validSize,
                                                 BYTE mode) const {
  CConfigServiceImpl* config = impl<CConfigServiceImpl>();
  return config ? config->getNearestValidDomainSize(type, size, validSize, mode) : STATUS_NOT_SUPPORTED;
}

STATUS CConfigService::getDomainsOfType(DOMAIN_TYPE type, CDomainsContainer& domains) const {
  CConfigServiceImpl* config = impl<CConfigServiceImpl>();
  return config ? config->getDomainsOfType(type, domains) : STATUS_NOT_SUPPORTED;
}

STATUS CConfigService::getFreeCapacity(ULONGLONG& freeBytes) const {
  CConfigServiceImpl* config = impl<CConfigServiceImpl>();
  return config ? config->getFreeCapacity(freeBytes) : STATUS_NOT_SUPPORTED;
}

}  // namespace vorn::q5
