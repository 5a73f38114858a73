// The device events of each Windows version, made by the platform factory
// (CPlatformFactory::createConnectEvent, createDisconnectEvent).
#pragma once

#include "discovery/DeviceEvent.h"

namespace vorn {

// Windows 98, XP and Vista.
class CDeviceEventConnectWin : public CDeviceEventConnect {
 public:
  explicit CDeviceEventConnectWin(int waitFactor) : CDeviceEventConnect(waitFactor) {}
  std::unique_ptr<CDeviceEvent> clone() const override;
};

// Windows 2000 and Server 2003.
class CDeviceEventConnectWin2k : public CDeviceEventConnect {
 public:
  explicit CDeviceEventConnectWin2k(int waitFactor) : CDeviceEventConnect(waitFactor) {}
  std::unique_ptr<CDeviceEvent> clone() const override;
};

// Windows Me: making one reloads ASPI, so that it sees the new adapter.
class CDeviceEventConnectWinMe : public CDeviceEventConnect {
 public:
  CDeviceEventConnectWinMe();
  std::unique_ptr<CDeviceEvent> clone() const override;

 private:
  CDeviceEventConnectWinMe(const CDeviceEventConnectWinMe&) = default;
};

class CDeviceEventDisconnectWin : public CDeviceEventDisconnect {
 public:
  CDeviceEventDisconnectWin() = default;
  std::unique_ptr<CDeviceEvent> clone() const override;
};

}  // namespace vorn
