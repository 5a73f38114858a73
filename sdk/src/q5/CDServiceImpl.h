// The platform family's CD image service (service id 6).
#pragma once

#include <windows.h>

#include "core/ServiceImpl.h"
#include "vorn/DomainAddress.h"
#include "vorn/ProgressCallback.h"

namespace vorn::q5 {

// The operation that the CD facade forwards to.
class CCDServiceImpl : public CServiceImpl {
 public:
  static constexpr WORD SERVICE_ID = 6;

  explicit CCDServiceImpl(WORD version, CUFDImpl* device = nullptr) : CServiceImpl(SERVICE_ID, version, device) {}

  virtual STATUS burnImage(CDomainAddress& address, LPCWSTR imagePath, CProgressCallback* progress) = 0;
};

}  // namespace vorn::q5
