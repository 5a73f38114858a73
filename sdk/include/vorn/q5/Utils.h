// The facade of a drive's utilities service.
#pragma once

#include <windows.h>

#include "vorn/DomainAddress.h"
#include "vorn/FormatConfig.h"
#include "vorn/ProgressCallback.h"
#include "vorn/Service.h"

namespace vorn::q5 {

// Flags are CONFIG_FLAGS: DISABLE_DEVICE_LOCK leaves the drive's volumes
// unlocked; format also takes 0x10, which limits it to removable domains.
class CUtils : public CService {
 public:
  static constexpr WORD SERVICE_TYPE = 20;

  CUtils();
  explicit CUtils(CUFDImpl* device);

  STATUS isWriteProtected(CDomainAddress& address, bool& isProtected) const;
  STATUS configureWriteProtection(CDomainAddress& address, bool enable, WORD flags) const;
  // Makes the drive leave and come back; blocks until it is back.
  STATUS reconnect() const;
  // STATUS_NOT_SUPPORTED also when the process may not format.
  STATUS format(CDomainAddress& address, CFormatConfig& config, CProgressCallback* progress, WORD flags) const;
};

}  // namespace vorn::q5
