// The platform family's domain configuration service (service id 4).
#pragma once

#include <windows.h>

#include "commands/Q5ConfigCommands.h"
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

  // The number of domains the drive has configured (0x21) on an open
  // `handle`; 200 when the drive is not asked or does not answer.
  virtual STATUS getConfiguredDomainsNum(CDeviceHandle& handle, DWORD& count);
  // The record of domain `index` (0x21); 108 for an index the drive does not
  // have, 200 when it does not answer.
  virtual STATUS getDomainCfg(CDeviceHandle& handle, BYTE index, Q5DomainRecord& record);
};

// Whether domain `index` of `device` exists and is of `type` (DT_ALL: any),
// on a handle of its own: 0; 501 without a device or configuration service,
// 200 when no handle opens or the drive does not answer, 108 for index 255
// or one at or above the configured count, 107 for type 0 or another type.
STATUS ValidateDomain(CUFDImpl* device, BYTE index, DWORD type);
// The same on a given handle: a handle that is not open counts no domains.
STATUS ValidateDomain(CUFDImpl* device, CDeviceHandle& handle, BYTE index, DWORD type);

}  // namespace vorn::q5
