// A service that the drive lists and the SDK has no implementation of: it
// shows in the device's services under its id, without operations.
#pragma once

#include <memory>
#include <windows.h>

#include "core/ServiceImpl.h"

namespace vorn::q5 {

class CUserServiceImpl : public CServiceImpl {
 public:
  CUserServiceImpl(WORD serviceId, WORD version, CUFDImpl* device)
      : CServiceImpl(serviceId, version, device), m_serviceId(serviceId) {}

  std::unique_ptr<CKAVAPI> clone() const override { return std::make_unique<CUserServiceImpl>(*this); }

  WORD getServiceId() const { return m_serviceId; }

 private:
  WORD m_serviceId;
};

}  // namespace vorn::q5
