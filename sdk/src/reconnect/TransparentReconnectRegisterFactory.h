// Builds the passive reconnect strategies that notices of other processes ask for.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <windows.h>

#include "discovery/KAVEvent.h"
#include "reconnect/TransparentReconnect.h"

namespace vorn {

class CDeviceHandle;
class CUFDImpl;

// The process's one instance is TSimpleSingleton<TransparentReconnectRegisterFactory, 1>.
// Types 9 to 17 have creators: each builds its strategy (command flag false,
// forget on failure true, no callback; the non-admin one without handle,
// forgetting nothing) and registers it passively with the reconnections
// manager. Thread-safe; a creator runs outside the factory's lock.
class TransparentReconnectRegisterFactory {
 public:
  using ParameterBlock = CTransparentReconnect::ParameterBlock;
  // Builds the strategy of its type over `handle` (handed over, not opened)
  // and registers it passively; true when registered.
  using Creator = std::function<bool(std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device, DWORD timeoutSeconds,
                                     const ParameterBlock& parameters)>;

  TransparentReconnectRegisterFactory();

  // The strategy of `type` for `device`; false when the type has no creator
  // or its registration was rejected.
  bool Register(CKAVEvent::event_t type, std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device,
                DWORD timeoutSeconds, const ParameterBlock& parameters);
  // Gives `type` its creator, replacing any earlier one; a null one takes
  // it away.
  void setCreator(CKAVEvent::event_t type, Creator creator);

 private:
  mutable std::mutex m_mutex;
  std::map<CKAVEvent::event_t, Creator> m_creators;
};

}  // namespace vorn
