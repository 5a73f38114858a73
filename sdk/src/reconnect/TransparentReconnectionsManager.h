// The transparent reconnects registered per drive.
#pragma once

#include <string>
#include <windows.h>

#include "discovery/KAVEvent.h"

namespace vorn {

class CDeviceParams;

// The process's one instance is TSimpleSingleton<CTransparentReconnectionsManager, 1>.
// Holds no registered reconnects, so it takes no event.
class CTransparentReconnectionsManager {
 public:
  // Offered every confirmed connection of a drive with a serial number
  // (`firstTick`: the event's first notification). True when a registered
  // reconnect took it; `type` is then the event to announce, 0 for none.
  bool DeviceConnected(const CDeviceParams& /*params*/, CKAVEvent::event_t& /*type*/, DWORD /*firstTick*/) {
    return false;
  }
  // Offered every confirmed disconnection of a known drive; true when a
  // registered reconnect took it.
  bool DeviceDisconnected(const std::wstring& /*serialNumber*/, const CDeviceParams& /*params*/) { return false; }
  // True when a reconnect is registered for the drive of `serialNumber`.
  bool find(const std::wstring& /*serialNumber*/) const { return false; }
};

}  // namespace vorn
