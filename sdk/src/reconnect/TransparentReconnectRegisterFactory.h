// Builds the passive reconnect strategies that notices of other processes ask for.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <windows.h>

#include "discovery/KAVEvent.h"

namespace vorn {

class CDeviceHandle;
class CUFDImpl;

// The process's one instance is TSimpleSingleton<TransparentReconnectRegisterFactory, 1>.
// No type has a creator yet: the strategies give themselves theirs.
// Thread-safe; a creator runs outside the factory's lock.
class TransparentReconnectRegisterFactory {
 public:
  using ParameterBlock = std::array<BYTE, 4>;
  // Builds the strategy of its type over `handle` (handed over, not opened)
  // and registers it passively; true when registered.
  using Creator = std::function<bool(std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device, DWORD timeoutSeconds,
                                     const ParameterBlock& parameters)>;

  // The strategy of `type` for `device`; false when the type has no creator.
  bool Register(CKAVEvent::event_t type, std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device,
                DWORD timeoutSeconds, const ParameterBlock& parameters);
  // Gives `type` its creator, replacing any earlier one.
  void setCreator(CKAVEvent::event_t type, Creator creator);

 private:
  mutable std::mutex m_mutex;
  std::map<CKAVEvent::event_t, Creator> m_creators;
};

}  // namespace vorn
