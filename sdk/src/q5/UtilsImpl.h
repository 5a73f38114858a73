// The platform family's utilities service (service id 20).
#pragma once

#include <windows.h>

#include "core/ServiceImpl.h"
#include "vorn/DomainAddress.h"
#include "vorn/FormatConfig.h"
#include "vorn/ProgressCallback.h"
#include "vorn/StatusCallback.h"

namespace vorn::q5 {

// The operations that the utilities facade forwards to.
class CUtilsImpl : public CServiceImpl {
 public:
  static constexpr WORD SERVICE_ID = 20;

  explicit CUtilsImpl(WORD version, CUFDImpl* device = nullptr) : CServiceImpl(SERVICE_ID, version, device) {}

  // Whether the process may do the administrator's operations (privilege O).
  virtual bool isAdminMode() const = 0;
  virtual STATUS format(CDomainAddress& address, CFormatConfig& config, CProgressCallback* progress, bool lock,
                        bool removableOnly) = 0;
  virtual STATUS reconnect(bool blocking, bool detachAttach, CStatusCallback* callback) = 0;
  virtual STATUS configureWriteProtection(CDomainAddress& address, bool protect, bool lock) = 0;
  virtual STATUS isWriteProtected(CDomainAddress& address, bool& isProtected) = 0;
};

}  // namespace vorn::q5
