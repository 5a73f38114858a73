#include "reconnect/KAVReconnectStrategies.h"

#include <vector>

#include "commands/KAVDeviceCommands.h"
#include "commands/KAVTwinCommands.h"
#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "reconnect/DeviceNodeSwitch.h"
#include "storage/CDDoor.h"
#include "transport/DeviceHandle.h"
#include "transport/PrivateExec.h"
#include "usb/DeviceTreeVisit.h"
#include "usb/USBCapabilitiesVisitor.h"

namespace vorn {
namespace {

// The detach-attach command's words: ms before the drive leaves, longest
// ms away.
constexpr DWORD DETACH_DELAY_MS = 40;
constexpr DWORD DETACH_LONGEST_MS = 40000;
// The stop-and-swap command's words.
constexpr DWORD SWAP_DELAY_MS = 40;
constexpr DWORD SWAP_LONGEST_MS = 4000;
constexpr DWORD ROOTS_START_LEN = 512;

}  // namespace

bool CTransparentReconnectDetachAttach::execImpl() {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectDetachAttach::execImpl() - enter");
  bool result = false;
  if (CDeviceHandle* handle = deviceHandle()) {
    CKAVUsbDetachAttachCommand command(DETACH_DELAY_MS, DETACH_LONGEST_MS, commandFlag());
    result = ExecutePrivateCommand(*handle, command);
  }
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectDetachAttach::execImpl() - exit");
  return result;
}

void CTransparentReconnectDetachAttach::reconnectedCallback(const CDeviceParams& params) {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectDetachAttach::reconnectedCallback - serial number: %s",
           params.serialNumber().c_str());
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectDetachAttach::reconnectedCallback - device path: %s",
           params.getStoredPath(PATH_DEFAULT));
  takePaths(params);
}

bool CTransparentReconnectDisableEnableAnyDevice::execImpl() {
  if (CDeviceHandle* handle = deviceHandle(); handle && handle->isOpen()) handle->close();
  const std::wstring serial = device().serialNumber();
  usb::CUSBCapabilitiesVisitor visitor(serial);
  usb::CDeviceTreeVisit().Visit(visitor);
  if (DisableDevice(visitor.getVendorID(), visitor.getProductID(), serial.c_str()) != 0) return false;
  return EnableDevice(visitor.getVendorID(), visitor.getProductID(), serial.c_str()) == 0;
}

bool CTransparentReconnectCDEject::execImpl() {
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectCDEject::execImpl() - enter");
  DWORD length = ROOTS_START_LEN;
  std::vector<WCHAR> roots(length);
  const bool result = device().getPathStrings(roots.data(), length) == STATUS_OK && EjectCDDrive(roots.data());
  VORN_LOG(LOG_DEBUG, "CTransparentReconnectCDEject::execImpl() - exit - with bResult = %d", result);
  return result;
}

bool CTransparentReconnectSwapToDisk::execImpl() {
  CDeviceHandle* handle = deviceHandle();
  std::unique_ptr<CDeviceHandle> own;
  if (!handle) {
    own = std::make_unique<CDeviceHandle>(&device(), true, GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE);
    handle = own.get();
  }
  CKAVHidStopAndSwapCommand command(SWAP_DELAY_MS, SWAP_LONGEST_MS);
  const bool result = ExecutePrivateCommand(*handle, command);
  handle->close();
  return result;
}

}  // namespace vorn
