// The older family's configuration service ("Config API").
#pragma once

#include <memory>
#include <windows.h>

#include "core/KAVAPI.h"
#include "vorn/Status.h"

namespace vorn::kav {

// Blocks on the drive's command; no state of its own.
class CConfigImpl : public CKAVAPI {
 public:
  static constexpr const char* NAME = "Config API";

  explicit CConfigImpl(CUFDImpl* device = nullptr) : CKAVAPI(NAME, device) {}

  std::unique_ptr<CKAVAPI> clone() const override;

  // The drive's configuration flags (CSDKUtils::getDeviceConfiguration):
  // 300 once the drive left, 200 when it does not open or answer.
  virtual STATUS getDeviceConfiguration(DWORD& flags);
};

}  // namespace vorn::kav
