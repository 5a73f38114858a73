/*
 * Maps reconnect event types to creators that build a strategy and hand it to the reconnections
 * manager for a passive wait. The constructor fills the map, setCreator() changes it, and
 * Register() looks a type up under the mutex but calls a copy of the creator after unlocking. With
 * the creators set here, true means that the waiting thread was started, not that the drive came
 * back.
 */
#include "reconnect/TransparentReconnectRegisterFactory.h"

#include "core/SimpleSingleton.h"
#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "reconnect/KAVReconnectStrategies.h"
#include "reconnect/Q5ReconnectStrategies.h"
#include "reconnect/TransparentReconnectionsManager.h"
#include "transport/DeviceHandle.h"

namespace vorn {
namespace {

using ParameterBlock = TransparentReconnectRegisterFactory::ParameterBlock;

// Picks the manager's overload without `block`, which does not force the reconnect. When the
// manager refuses, for instance because the serial already has a strategy, the strategy is deleted
// and false comes back through Register().
bool registerPassive(std::unique_ptr<CTransparentReconnect> strategy, CUFDImpl& device) {
  return TSimpleSingleton<CTransparentReconnectionsManager, 1>::instance().Register(std::move(strategy),
                                                                                    device.serialNumber());
}

template <class Strategy>
bool createPassive(std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device, DWORD timeoutSeconds,
                   const ParameterBlock& parameters) {
  return registerPassive(std::make_unique<Strategy>(std::move(handle), device, static_cast<LONG>(timeoutSeconds),
                                                    false, true, nullptr, &parameters),
                         device);
}

// The handle has no name because this strategy takes none; the one passed in is destroyed unused
// once the call is over.
bool createNonAdmin(std::unique_ptr<CDeviceHandle>, CUFDImpl& device, DWORD timeoutSeconds,
                    const ParameterBlock& parameters) {
  return registerPassive(std::make_unique<CQ5TransparentReconnectNonAdmin>(
                             device, static_cast<LONG>(timeoutSeconds), nullptr, &parameters),
                         device);
}

}  // namespace

TransparentReconnectRegisterFactory::TransparentReconnectRegisterFactory()
    : m_creators{
          {CKAVEvent::RECONNECTED_DETACH_ATTACH, createPassive<CTransparentReconnectDetachAttach>},
          {CKAVEvent::RECONNECTED_Q5, createPassive<CQ5TransparentReconnect>},
          {CKAVEvent::RECONNECTED_Q5_DETACH_ATTACH, createPassive<CQ5TransparentReconnectDetachAttach>},
          {CKAVEvent::RECONNECTED_Q5_NON_ADMIN, createNonAdmin},
          {CKAVEvent::RECONNECTED_AFTER_SET_CD, createPassive<CTransparentReconnectDetachAttachAfterSetCD>},
          {CKAVEvent::RECONNECTED_CD_EJECT, createPassive<CTransparentReconnectCDEject>},
          {CKAVEvent::RECONNECTED_WRITE_PROTECTION_OFF, createPassive<CQ5TransparentReconnectWriteProtection>},
          {CKAVEvent::RECONNECTED_WRITE_PROTECTION_ON, createPassive<CQ5TransparentReconnectWriteProtection>},
          {CKAVEvent::RECONNECTED_SWAP_TO_DISK, createPassive<CTransparentReconnectSwapToDisk>},
      } {}

bool TransparentReconnectRegisterFactory::Register(CKAVEvent::event_t type, std::unique_ptr<CDeviceHandle> handle,
                                                   CUFDImpl& device, DWORD timeoutSeconds,
                                                   const ParameterBlock& parameters) {
  VORN_LOG(LOG_DEBUG, "Register - CKAVEvent::event_t = %d", static_cast<int>(type));
  Creator creator;
  {
    // The lock covers only the lookup and the copy. std::mutex is not recursive, so a creator that
    // called back into this factory under it would deadlock.
    std::lock_guard lock(m_mutex);
    const auto it = m_creators.find(type);
    if (it == m_creators.end()) return false;
    creator = it->second;
  }
  // A null creator given to setCreator() keeps its map entry, so the lookup above succeeds and
  // this test yields false; calling an empty std::function would throw.
  return creator && creator(std::move(handle), device, timeoutSeconds, parameters);
}

void TransparentReconnectRegisterFactory::setCreator(CKAVEvent::event_t type, Creator creator) {
  std::lock_guard lock(m_mutex);
  m_creators[type] = std::move(creator);
}

}  // namespace vorn
