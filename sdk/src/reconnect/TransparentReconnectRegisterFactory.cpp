#include "reconnect/TransparentReconnectRegisterFactory.h"

#include "logger/Log.h"
#include "transport/DeviceHandle.h"

namespace vorn {

bool TransparentReconnectRegisterFactory::Register(CKAVEvent::event_t type, std::unique_ptr<CDeviceHandle> handle,
                                                   CUFDImpl& device, DWORD timeoutSeconds,
                                                   const ParameterBlock& parameters) {
  VORN_LOG(LOG_DEBUG, "Register - CKAVEvent::event_t = %d", static_cast<int>(type));
  Creator creator;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_creators.find(type);
    if (it == m_creators.end()) return false;
    creator = it->second;
  }
  return creator(std::move(handle), device, timeoutSeconds, parameters);
}

void TransparentReconnectRegisterFactory::setCreator(CKAVEvent::event_t type, Creator creator) {
  std::lock_guard lock(m_mutex);
  m_creators[type] = std::move(creator);
}

}  // namespace vorn
