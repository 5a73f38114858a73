#include "discovery/DeviceEventWin.h"

#include "transport/SCSIExec.h"
#include "transport/SCSIExecWinMe.h"

namespace vorn {

std::unique_ptr<CDeviceEvent> CDeviceEventConnectWin::clone() const {
  return std::make_unique<CDeviceEventConnectWin>(*this);
}

std::unique_ptr<CDeviceEvent> CDeviceEventConnectWin2k::clone() const {
  return std::make_unique<CDeviceEventConnectWin2k>(*this);
}

CDeviceEventConnectWinMe::CDeviceEventConnectWinMe() : CDeviceEventConnect(0) {
  if (auto* aspi = dynamic_cast<CSCSIExecWinMe*>(&SCSIExecutor())) {
    aspi->fini();
    aspi->init();
  }
}

std::unique_ptr<CDeviceEvent> CDeviceEventConnectWinMe::clone() const {
  return std::unique_ptr<CDeviceEvent>(new CDeviceEventConnectWinMe(*this));
}

std::unique_ptr<CDeviceEvent> CDeviceEventDisconnectWin::clone() const {
  return std::make_unique<CDeviceEventDisconnectWin>(*this);
}

}  // namespace vorn
