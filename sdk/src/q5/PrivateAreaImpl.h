// The platform family's private area service (service id 12).
#pragma once

#include <windows.h>

#include "core/ServiceImpl.h"
#include "vorn/DomainAddress.h"
#include "vorn/ProgressCallback.h"
#include "vorn/StatusCallback.h"
#include "vorn/q5/PrivateAreaConfiguration.h"

namespace vorn::q5 {

// The operations that the private-area facade forwards to.
class CPrivateAreaImpl : public CServiceImpl {
 public:
  static constexpr WORD SERVICE_ID = 12;

  explicit CPrivateAreaImpl(WORD version, CUFDImpl* device = nullptr) : CServiceImpl(SERVICE_ID, version, device) {}

  virtual STATUS getPrivateAreaConfiguration(CDomainAddress& address, CPrivateAreaConfiguration& configuration) = 0;
  virtual STATUS isConfigured(CDomainAddress& address, bool& configured) = 0;
  // The same on an open `handle`.
  virtual STATUS isConfigured(CDeviceHandle& handle, CDomainAddress& address, bool& configured) = 0;
  // Removes the domain's private area (`force`: also while it is open;
  // `format`: formats the domain afterwards).
  virtual STATUS removePrivateArea(CDeviceHandle& handle, CDomainAddress& address, CProgressCallback* progress,
                                   CStatusCallback* status, bool force, bool format) = 0;
  // Stores the domain's password hint (`skipValidation`: without checking it).
  virtual STATUS setHint(CDomainAddress& address, LPCWSTR hint, bool skipValidation) = 0;
};

}  // namespace vorn::q5
