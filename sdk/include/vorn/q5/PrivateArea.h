// The facade of a drive's private area service.
#pragma once

#include <windows.h>

#include "vorn/DomainAddress.h"
#include "vorn/Service.h"
#include "vorn/q5/PrivateAreaConfiguration.h"

namespace vorn::q5 {

// Gives typed const calls over CService for service type 12; both take a domain address and answer
// through a reference, with the outcome in the returned STATUS.
class CPrivateArea : public CService {
 public:
  static constexpr WORD SERVICE_TYPE = 12;

  CPrivateArea();
  explicit CPrivateArea(CUFDImpl* device);

  STATUS getPrivateAreaConfiguration(CDomainAddress& address, CPrivateAreaConfiguration& configuration) const;
  STATUS isConfigured(CDomainAddress& address, bool& configured) const;
};

}  // namespace vorn::q5
