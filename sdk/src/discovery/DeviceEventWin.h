// The device events of each Windows version, made by the platform factory
// (CPlatformFactory::createConnectEvent, createDisconnectEvent).
#pragma once

#include "discovery/DeviceEvent.h"

namespace vorn {

// Windows 98, XP and Vista: ready once the drive is recognised and either
// marked as seen before or no device install is pending; the mark is written
// then.
class CDeviceEventConnectWin : public CDeviceEventConnect {
 public:
  explicit CDeviceEventConnectWin(int waitFactor) : CDeviceEventConnect(waitFactor) {}
  bool TestReady() override;
  std::unique_ptr<CDeviceEvent> clone() const override;
};

// Windows 2000 and Server 2003: ready by the mark, once the wait has passed
// since the last counted repeat, or once enough repeats were counted; each
// time after a fresh validation.
class CDeviceEventConnectWin2k : public CDeviceEventConnect {
 public:
  struct WaitRule {
    DWORD waitMs;
    unsigned repeats;
  };
  // The wait and repeat count for `interfaceTypes`: of several types the
  // longest wait and the largest count. The transparent-reconnect sign
  // stretches the factor by 1.5, by 3.5 on an IBM laptop.
  static WaitRule waitRule(DWORD interfaceTypes, int waitFactor, bool trSign, bool ibmLaptop);

  explicit CDeviceEventConnectWin2k(int waitFactor) : CDeviceEventConnect(waitFactor) {}
  bool TestReady() override;
  std::unique_ptr<CDeviceEvent> clone() const override;
};

// Windows Me: ready when the drive answers on an ASPI adapter and the
// registry gives its SCSI address one of the record's drive letters. Making
// one reloads ASPI, so that it sees the new adapter.
class CDeviceEventConnectWinMe : public CDeviceEventConnect {
 public:
  CDeviceEventConnectWinMe();
  bool TestReady() override;
  std::unique_ptr<CDeviceEvent> clone() const override;

  // True when HKLM "Enum\SCSI" gives the drive of `record` one of its
  // letters (the first matching instance decides).
  static bool hasDriveLetterAssignment(const CDeviceParams& record);

 protected:
  CDeviceEventConnectWinMe(const CDeviceEventConnectWinMe&) = default;
  // The seam of the ASPI host adapters: their number, 0 without ASPI.
  virtual DWORD adapterCount() const;
};

class CDeviceEventDisconnectWin : public CDeviceEventDisconnect {
 public:
  CDeviceEventDisconnectWin() = default;
  std::unique_ptr<CDeviceEvent> clone() const override;
};

}  // namespace vorn
