// The platform family's FIPS service (service id 26): listed by the drive,
// or added by discovery for FIPS firmware; it has no operations.
#pragma once

#include <memory>
#include <windows.h>

#include "core/ServiceImpl.h"

namespace vorn::q5 {

class CFipsImpl : public CServiceImpl {
 public:
  static constexpr WORD SERVICE_ID = 26;

  explicit CFipsImpl(WORD version) : CServiceImpl(SERVICE_ID, version) {}

  std::unique_ptr<CKAVAPI> clone() const override { return std::make_unique<CFipsImpl>(*this); }
};

}  // namespace vorn::q5
