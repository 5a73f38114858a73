/*
 * Turns window messages about devices into connect and disconnect events. WndProc finds the
 * implementation through the window's user data and passes device changes to onDeviceChange, which
 * checks sizes and splits them into volume broadcasts and interface notifications. The platform
 * code decides which of the two reports volumes. Handlers fill an event's record, mark it when a
 * transparent reconnect is registered for its serial number, and hand it to RegisterEvent; nothing
 * is announced from here.
 */
#include "discovery/DevicePollWin.h"

#include <cstddef>
#include <memory>
#include <win/Hid.h>

#include "core/SimpleSingleton.h"
#include "discovery/DeviceEvent.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "reconnect/TransparentReconnectionsManager.h"
#include "usbinfo/USBInfoParser.h"
#include "vorn/SDKUtils.h"
#include "vorn/WMListening.h"

namespace vorn {
namespace {

// Letter index 0 is A and 25 is Z, the same order as the bits of a unit mask.
constexpr int LETTER_COUNT = 26;
// Masks above this name letters that do not exist.
constexpr DWORD MAX_UNIT_MASK = 0x3FFFFFF;

DWORD platformCode() { return TSimpleSingleton<CPlatformFactory, 1>::instance().getPlatformCode(); }

// Index 2 gives "C:\".
std::wstring rootOf(int letterIndex) { return {static_cast<WCHAR>(L'A' + letterIndex), L':', L'\\'}; }

// The interface path of a notification, bounded by its size.
std::wstring interfacePath(const DEV_BROADCAST_DEVICEINTERFACE_W& notification) {
  constexpr std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  if (notification.dbcc_size <= nameOffset) return {};
  // The name starts at offset 28, so a dbcc_size of 48 leaves (48 - 28) / 2 = 10 characters. The
  // scan stops there even if no terminator was found.
  const std::size_t capacity = (notification.dbcc_size - nameOffset) / sizeof(WCHAR);
  std::size_t length = 0;
  while (length < capacity && notification.dbcc_name[length] != 0) ++length;
  return std::wstring(notification.dbcc_name, length);
}

void logKind(const char* kind, const std::wstring& path) {
  VORN_LOG(LOG_DEBUG, "CDevicePollWin::WndProc - %hs: %s", kind, path.c_str());
}

}  // namespace

LRESULT CALLBACK CDevicePollWin::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null for messages that arrive while the window is still being created, since open() stores the
  // pointer afterwards. The cases that use it test it first.
  auto* poll = reinterpret_cast<CDevicePollWin*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_DESTROY:
      VORN_LOG(LOG_INFO, "********** CDevicePollWin WM_DESTROY()\r\n");
      // Leaves a WM_QUIT for the thread, which CDevicePollWinHID::Poll takes without dispatching.
      PostQuitMessage(0);
      break;
    case WM_CLOSE:
      VORN_LOG(LOG_INFO, "********** CDevicePollWin WM_CLOSE()\r\n");
      // Sends WM_DESTROY back through this procedure before it returns. Returning 0 keeps
      // DefWindowProcW from destroying the window a second time.
      DestroyWindow(window);
      return 0;
    case WM_POWERBROADCAST:
      if (poll && wParam == PBT_APMRESUMESUSPEND) {
        VORN_LOG(LOG_DEBUG, "CDevicePollWin::WndProc - System is back from suspend, handle connected devices");
        // Devices may have been plugged in during the suspend, so those present now are registered
        // again; events for drives still pending are merged.
        poll->rescanDevices();
      }
      break;
    case WM_DEVICECHANGE:
      if (poll) poll->onDeviceChange(wParam, reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam));
      break;
    case WM_UFD_SEND_UPDATE:
      VORN_LOG(LOG_DEBUG, "WM_UFD_SEND_UPDATE");
      // The result is the reply to the sender, so default processing is skipped.
      return CSDKUtils::sendNotifyMsgUpdate(wParam, lParam) ? 1 : 0;
    default:
      if (CSDKUtils::handlePrivateMessage(message, wParam, lParam)) return 1;
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void CDevicePollWin::onDeviceChange(WPARAM event, const DEV_BROADCAST_HDR* header) {
  // Each size test comes before the cast to the larger structure it protects, beginning with the
  // common header.
  if (!header || header->dbch_size < sizeof(DEV_BROADCAST_HDR)) return;
  if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return;
  if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
    // Only the fixed part is required here; interfacePath bounds the name itself.
    if (header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) return;
    onInterfaceChange(event, *reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header));
    return;
  }
  if (header->dbch_devicetype != DBT_DEVTYP_VOLUME || header->dbch_size < sizeof(DEV_BROADCAST_VOLUME)) return;
  // Newer platforms report volumes through interface notifications, which onInterfaceChange
  // accepts under the opposite test. Each volume change is thus handled by one route.
  if (platformCode() > PLATFORM_WIN98SE) return;
  const auto& volume = *reinterpret_cast<const DEV_BROADCAST_VOLUME*>(header);
  if (event == DBT_DEVICEARRIVAL) {
    // Nonzero flags mark a media change or a network volume, neither of which is a drive arriving.
    if (volume.dbcv_unitmask > MAX_UNIT_MASK || volume.dbcv_flags != 0) return;
    VORN_LOG(LOG_DEBUG, "CDevicePollWin::WndProc - Volume arrival: %d,%d,%d,%d,%d,%d", volume.dbcv_unitmask,
             volume.dbcv_size, volume.dbcv_devicetype, volume.dbcv_reserved, volume.dbcv_unitmask,
             volume.dbcv_flags);
    deviceArrivel(volume.dbcv_unitmask, nullptr);
  } else {
    VORN_LOG(LOG_DEBUG, "CDevicePollWin::WndProc - Volume removal: %d", volume.dbcv_unitmask);
    deviceRemoval(volume.dbcv_unitmask);
  }
}

// HID changes are handled on every platform, volume and USB ones only above PLATFORM_WIN98SE. A
// USB arrival is just logged, and a USB removal leads to an event only on PLATFORM_VISTA.
void CDevicePollWin::onInterfaceChange(WPARAM event, const DEV_BROADCAST_DEVICEINTERFACE_W& notification) {
  const std::wstring path = interfacePath(notification);
  const bool interfaces = platformCode() > PLATFORM_WIN98SE;
  const bool arrival = event == DBT_DEVICEARRIVAL;
  if (notification.dbcc_classguid == GUID_DEVINTERFACE_HID) {
    logKind(arrival ? "hid interface arrival" : "hid interface removal", path);
    arrival ? deviceArrivel(path.c_str()) : hidRemoval(path.c_str());
  } else if (notification.dbcc_classguid == GUID_DEVINTERFACE_VOLUME && interfaces) {
    logKind(arrival ? "volume interface arrival" : "volume interface removal", path);
    arrival ? volumeInterfaceArrival(path.c_str()) : deviceRemoval(path.c_str());
  } else if (notification.dbcc_classguid == GUID_DEVINTERFACE_USB_DEVICE && interfaces) {
    logKind(arrival ? "usb interface arrival" : "usb interface removal", path);
    if (!arrival && platformCode() == PLATFORM_VISTA) usbRemoval(path.c_str());
  }
}

// Each set bit becomes an event of its own: mask 0x18 has bits 4 and 3, so E is registered first,
// then D. Without a path, or when no serial number is found, the event goes out with the letter
// alone.
void CDevicePollWin::deviceArrivel(DWORD unitMask, LPCWSTR path) {
  const CPlatformFactory& factory = TSimpleSingleton<CPlatformFactory, 1>::instance();
  for (int i = LETTER_COUNT - 1; i >= 0; --i) {
    const DWORD bit = DWORD{1} << i;
    if (!(unitMask & bit)) continue;
    std::unique_ptr<CDeviceEvent> event = factory.createConnectEvent();
    if (!event) return;
    event->setPathText(path);
    CDeviceParams& record = event->getParams();
    if (path) {
      const std::wstring serial = volumeSerialNumber(path, volumeKind(path));
      if (!serial.empty()) {
        // Must precede the reconnect check, which looks the record's serial number up.
        record.setSerialNumber(serial.c_str());
        checkTransparentReconnect(
            *event, "CDevicePollWinHID::deviceArrivel - device connect event created after transparent reconnect start");
      }
    }
    record.setDriveLetters(bit);
    const std::wstring root = rootOf(i);
    const UINT type = GetDriveTypeW(root.c_str());
    // Other drive types add no interface type, yet the event is still registered.
    if (type == DRIVE_REMOVABLE) record.setInterfaceTypes(record.interfaceTypes() | INTERFACE_REMOVABLE);
    if (type == DRIVE_CDROM) record.setInterfaceTypes(record.interfaceTypes() | INTERFACE_CDROM);
    VORN_LOG(LOG_DEBUG, "CDevicePollWin::deviceArrivel - %s arrived, type %d", root.c_str(), record.interfaceTypes());
    RegisterEvent(*event);
  }
}

void CDevicePollWin::deviceRemoval(DWORD unitMask) {
  const CPlatformFactory& factory = TSimpleSingleton<CPlatformFactory, 1>::instance();
  for (int i = LETTER_COUNT - 1; i >= 0; --i) {
    const DWORD bit = DWORD{1} << i;
    if (!(unitMask & bit)) continue;
    const UINT type = GetDriveTypeW(rootOf(i).c_str());
    // A letter whose root still answers with a real type is in use, so no disconnect is registered
    // for it.
    if (type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR) continue;
    std::unique_ptr<CDeviceEvent> event = factory.createDisconnectEvent();
    event->getParams().setDriveLetters(bit);
    VORN_LOG(LOG_DEBUG, "CDevicePollWin::deviceRemoval - %d removed", bit);
    RegisterEvent(*event);
  }
}

CDevicePollWin::VolumeKind CDevicePollWin::volumeKind(const std::wstring& path) {
  // The removable test comes first, so on Vista a path with both "Volume#" and "#CdRom" counts as
  // removable. The comparisons are case-sensitive.
  if (path.find(L"RemovableMedia#") != std::wstring::npos ||
      (platformCode() == PLATFORM_VISTA && path.find(L"Volume#") != std::wstring::npos))
    return VolumeKind::REMOVABLE;
  if (path.find(L"#CdRom") != std::wstring::npos) return VolumeKind::CDROM;
  return VolumeKind::UNKNOWN;
}

std::wstring CDevicePollWin::volumeSerialNumber(const std::wstring& path, VolumeKind kind) {
  CUSBInfoParser* provider = UsbInfoProvider();
  if (!provider || kind == VolumeKind::UNKNOWN) return {};
  // The provider calls require it; the value they leave is not used.
  BYTE lun = CUSBInfo::LUN_UNKNOWN;
  return kind == VolumeKind::REMOVABLE ? provider->extractRemovableInfo(path, lun)
                                       : provider->getSerialByDevicePath(path, lun);
}

// The serial number must already be in the record. The sign is only ever set here, not cleared.
void CDevicePollWin::checkTransparentReconnect(CDeviceEvent& event, const char* line) {
  if (!TSimpleSingleton<CTransparentReconnectionsManager, 1>::instance().find(event.getParams().serialNumber()))
    return;
  VORN_LOG(LOG_DEBUG, "%hs", line);
  event.setTRSign(true);
}

}  // namespace vorn
