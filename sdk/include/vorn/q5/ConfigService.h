// The facade of a drive's domain configuration service.
#pragma once

#include <windows.h>

#include "vorn/DomainTypes.h"
#include "vorn/DomainsContainer.h"
#include "vorn/ProgressCallback.h"
#include "vorn/Service.h"

namespace vorn::q5 {

class CConfigService : public CService {
 public:
  static constexpr WORD SERVICE_TYPE = 4;

  CConfigService();
  explicit CConfigService(CUFDImpl* device);

  // Rewrites the drive's layout with `domains` and reads it back into them.
  // Flags are CONFIG_FLAGS (DISABLE_DEVICE_LOCK, DISABLE_FORMAT,
  // ENABLE_FORCE); `blockingDomains`, when given, receives the domains that
  // prevent the change. Waits for the drive's reconnect.
  STATUS setDomains(CDomainsContainer& domains, WORD flags, CProgressCallback* progress,
                    CDomainsContainer* blockingDomains) const;
  STATUS getDomains(CDomainsContainer& domains) const;
  // The valid domain size nearest to `size` bytes; `mode` is passed to the drive.
  STATUS getNearestValidDomainSize(DOMAIN_TYPE type, ULONGLONG size, ULONGLONG& validSize, BYTE mode) const;
  STATUS getDomainsOfType(DOMAIN_TYPE type, CDomainsContainer& domains) const;
  // Bytes not given to any domain.
  STATUS getFreeCapacity(ULONGLONG& freeBytes) const;
};

}  // namespace vorn::q5
