// The platform family's domain configuration service (service id 4).
#pragma once

#include <windows.h>

#include "core/ServiceImpl.h"
#include "vorn/DomainTypes.h"
#include "vorn/DomainsContainer.h"
#include "vorn/ProgressCallback.h"

namespace vorn::q5 {

// The operations that the configuration facade forwards to.
class CConfigServiceImpl : public CServiceImpl {
 public:
  static constexpr WORD SERVICE_ID = 4;

  explicit CConfigServiceImpl(WORD version, CUFDImpl* device = nullptr)
      : CServiceImpl(SERVICE_ID, version, device) {}

  virtual STATUS setDomains(CDomainsContainer& domains, bool lock, bool format, bool force,
                            CProgressCallback* progress, CDomainsContainer* blockingDomains) = 0;
  virtual STATUS getDomains(CDomainsContainer& domains) = 0;
  virtual STATUS getNearestValidDomainSize(DOMAIN_TYPE type, ULONGLONG size, ULONGLONG& validSize, BYTE mode) = 0;
  virtual STATUS getDomainsOfType(DOMAIN_TYPE type, CDomainsContainer& domains) = 0;
  virtual STATUS getFreeCapacity(ULONGLONG& freeBytes) = 0;
};

}  // namespace vorn::q5
