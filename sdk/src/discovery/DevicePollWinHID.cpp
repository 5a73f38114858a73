/*
 * Owns the notification window and does the device lookups behind its messages. open() creates the
 * window, registers for notifications and then scans what is already present; Poll dispatches the
 * queued messages, which reach the handlers here through the base class's WndProc; close() undoes
 * it all on the same thread. Volumes are matched by volume name, since an interface path carries
 * no drive letter. Arrivals end in the base class's letter-mask handler or, for HID, in an event
 * built here.
 */
#include "discovery/DevicePollWinHID.h"

#include <array>
#include <cstddef>
#include <cwchar>
#include <cwctype>
#include <vector>
#include <memory>
#include <win/Hid.h>

#include "core/SimpleSingleton.h"
#include "discovery/DeviceEvent.h"
#include "logger/Log.h"
#include "os/DeviceEnum.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "transport/DeviceHandle.h"
#include "usbinfo/AssignVolumeDriveLetter.h"
#include "vorn/SDKUtils.h"

namespace vorn {
namespace {

constexpr const wchar_t* WINDOW_CLASS = L"CDevicePollWinHID";
constexpr int LETTER_COUNT = 26;
// Each root takes 4 characters with its terminator, so 26 letters need 26 * 4 + 1 = 105.
constexpr DWORD ROOTS_LENGTH = 256;
// A volume name is "\\?\Volume{GUID}\": 4 + 6 + 38 + 1 = 49 characters, and 50 with the
// terminator.
constexpr std::size_t VOLUME_NAME_LENGTH = 50;
constexpr std::size_t ENUMERATOR_LENGTH = 32;
constexpr DWORD MAX_DETAIL_BYTES = 64 * 1024;
// Buffer sizes of the HID strings, in bytes.
constexpr ULONG HID_PRODUCT_BYTES = 102;
// The largest of the three sizes; readHidString's buffer is built from it, so no other may exceed
// it.
constexpr ULONG HID_SERIAL_BYTES = 254;
constexpr ULONG HID_MANUFACTURER_BYTES = 54;

using GetVolumeNameFunction = BOOL (*)(LPCWSTR, LPWSTR, DWORD);

CPlatformFactory& factory() { return TSimpleSingleton<CPlatformFactory, 1>::instance(); }

// kernel32's GetVolumeNameForVolumeMountPointW, bound at run time; empty
// when it is missing or fails.
std::wstring volumeNameOf(const std::wstring& mountPoint) {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto getVolumeName = reinterpret_cast<GetVolumeNameFunction>(
      reinterpret_cast<void (*)()>(kernel ? GetProcAddress(kernel, "GetVolumeNameForVolumeMountPointW") : nullptr));
  if (!getVolumeName) return {};
  // One element more than the call is told of, and zeroed, so the text is always terminated.
  std::array<WCHAR, VOLUME_NAME_LENGTH + 1> name{};
  if (!getVolumeName(mountPoint.c_str(), name.data(), VOLUME_NAME_LENGTH)) return {};
  return name.data();
}

// A HID string call into a buffer of `bytes`, always terminated.
template <class Call>
bool readHidString(Call call, HANDLE handle, ULONG bytes, std::wstring& text) {
  // 254 / 2 + 1 = 128 characters, while the call may fill at most 127. `text` stays unchanged on
  // failure.
  std::array<WCHAR, HID_SERIAL_BYTES / sizeof(WCHAR) + 1> buffer{};
  if (!call(handle, buffer.data(), bytes)) return false;
  text = buffer.data();
  return true;
}

// Only volumes of USB storage are given a drive letter.
bool isUSBStoragePath(const std::wstring& path) {
  return path.find(L"RemovableMedia#") != std::wstring::npos || path.find(L"USBSTOR") != std::wstring::npos;
}

// The letter index that AssignVolumeDriveLetter gave the volume, -1 for
// none.
int assignVolumeDriveLetter(const std::wstring& path) {
  std::wstring root;
  if (!AssignVolumeDriveLetter(path.c_str(), nullptr, root) || root.empty()) return -1;
  // "E:\" gives 4. A root starting with '1' gives 49 - 65 = -16, which the range test turns into
  // -1.
  const int index = std::towupper(static_cast<wint_t>(root[0])) - L'A';
  return index >= 0 && index < LETTER_COUNT ? index : -1;
}

// The path of the first volume interface of `device`; empty when it has
// none or SetupAPI names one longer than a path can be.
std::wstring firstInterfacePath(HDEVINFO set, SP_DEVINFO_DATA& device) {
  SP_DEVICE_INTERFACE_DATA volume{};
  volume.cbSize = sizeof volume;
  if (!SetupDiEnumDeviceInterfaces(set, &device, &GUID_DEVINTERFACE_VOLUME, 0, &volume)) return {};
  DWORD needed = 0;
  // Called without a buffer just to learn the size, so it fails by design and its result is
  // ignored.
  SetupDiGetDeviceInterfaceDetailW(set, &volume, nullptr, 0, &needed, nullptr);
  constexpr DWORD pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
  if (needed <= pathOffset || needed > MAX_DETAIL_BYTES) return {};
  std::vector<BYTE> buffer(needed, 0);
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
  // SetupAPI expects the size of the fixed structure here, not that of the whole buffer.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(set, &volume, detail, needed, nullptr, nullptr)) return {};
  // The path starts at offset 4: a needed size of 204 leaves room for 100 characters, and wcsnlen
  // does not read past them.
  const std::size_t capacity = (needed - pathOffset) / sizeof(WCHAR);
  return std::wstring(detail->DevicePath, wcsnlen(detail->DevicePath, capacity));
}

// When the class exists already, as on an open after a close, the call fails and the earlier
// registration stays in use.
void registerWindowClass() {
  WNDCLASSW windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = CDevicePollWin::WndProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = WINDOW_CLASS;
  RegisterClassW(&windowClass);
}

// Null on failure, which close() skips.
HDEVNOTIFY registerInterface(HWND window, const GUID& interfaceClass) {
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof(DEV_BROADCAST_DEVICEINTERFACE_W);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = interfaceClass;
  return RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

}  // namespace

// The window has to go first, because a class cannot be unregistered while a window of it exists.
// After an earlier close() the call finds only null handles and does nothing more than log.
CDevicePollWinHID::~CDevicePollWinHID() {
  close();
  UnregisterClassW(WINDOW_CLASS, GetModuleHandleW(nullptr));
}

// The scan follows the registration so that a device plugged in between the two is not missed. One
// seen by both gives two events for the same drive, which RegisterEvent merges. Without a window
// the scan still runs, but no notifications come.
void CDevicePollWinHID::open() {
  checkDriveSet();
  kav_assert(m_hHIDNotify == NULL);
  kav_assert(m_hVolumeNotify == NULL);
  kav_assert(m_hWnd == NULL);
  registerWindowClass();
  m_hWnd = CreateWindowExW(WS_EX_NOPARENTNOTIFY, WINDOW_CLASS, L"", WS_BORDER, 0, 0, 0, 0, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  if (m_hWnd) {
    setPollWindow(m_hWnd);
    // Cast to the base class first, because WndProc reads the value back as a CDevicePollWin
    // pointer.
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(static_cast<CDevicePollWin*>(this)));
    registerNotifications();
  }
  rescanDevices();
  checkDriveSet();
}

void CDevicePollWinHID::registerNotifications() {
  m_hVolumeNotify = registerInterface(m_hWnd, GUID_DEVINTERFACE_VOLUME);
  m_hUSBNotify = registerInterface(m_hWnd, GUID_DEVINTERFACE_USB_DEVICE);
  // HID notifications are asked for on the NT family only; elsewhere m_hHIDNotify stays null.
  if (factory().isNTFamily()) {
    GUID hid{};
    HidD_GetHidGuid(&hid);
    m_hHIDNotify = registerInterface(m_hWnd, hid);
  }
}

void CDevicePollWinHID::close() {
  VORN_LOG(LOG_INFO, "CDevicePollWinHID::close()\r\n");
  // Notifications are cancelled before the window they are sent to is destroyed. Nulling each
  // handle makes a repeated close() harmless.
  for (HDEVNOTIFY* notify : {&m_hHIDNotify, &m_hVolumeNotify, &m_hUSBNotify}) {
    if (!*notify) continue;
    UnregisterDeviceNotification(*notify);
    *notify = nullptr;
  }
  if (!m_hWnd) return;
  // Sent from the window's own thread, so WndProc runs directly and the window is gone when this
  // returns. That thread must be the one that created it, as DestroyWindow works on no other.
  SendMessageW(m_hWnd, WM_CLOSE, 0, 0);
  m_hWnd = nullptr;
  setPollWindow(nullptr);
}

// The limit keeps a flood of messages from holding up Process; the rest wait for the next cycle.
// The null window takes in all of the thread's messages, and WM_QUIT is dropped so that closing
// the window does not end polling.
void CDevicePollWinHID::Poll() {
  MSG message{};
  for (int taken = 0; taken < MAX_MESSAGES_PER_POLL && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++taken)
    if (message.message != WM_QUIT) DispatchMessageW(&message);
}

void CDevicePollWinHID::serveSentMessages() {
  MSG message{};
  // Peeking delivers messages sent from other threads as a side effect, while PM_NOREMOVE leaves
  // posted ones for Poll. A delivered notification can enter RegisterEvent in the middle of a
  // pass.
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
}

// The first call records the letters and later ones only compare and log; the recorded set is not
// replaced. Recorded 0x0C (C, D) and now 0x1C gives 0x1C & ~0x0C = 0x10, so E is logged as new.
void CDevicePollWinHID::checkDriveSet() {
  const DWORD drives = GetLogicalDrives();
  if (!m_driveSetRecorded) {
    m_driveSet = drives;
    m_driveSetRecorded = true;
    return;
  }
  if (drives == m_driveSet) return;
  VORN_LOG(LOG_DEBUG, ">>>>>>>Mounted Volumes Configuration changed while registring to WM<<<<<<");
  VORN_LOG(LOG_DEBUG, "Before was %hs", CSDKUtils::driveSetText(m_driveSet).c_str());
  VORN_LOG(LOG_DEBUG, "Now   is   %hs", CSDKUtils::driveSetText(drives).c_str());
  VORN_LOG(LOG_DEBUG, ">>>>>>>New Drive Letter appears %hs<<<<<<", CSDKUtils::driveSetText(drives & ~m_driveSet).c_str());
}

// The record is filled from the device itself, so the device has to open and give its attributes
// and all three strings. If one read fails, the function returns and no event is registered.
void CDevicePollWinHID::deviceArrivel(LPCWSTR hidPath) {
  std::unique_ptr<CDeviceEvent> event = factory().createConnectEvent();
  if (!event) return;
  event->setPathText(hidPath);
  CDeviceParams& record = event->getParams();
  record.setPath(hidPath, PATH_DEFAULT);
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  std::wstring product;
  std::wstring serial;
  std::wstring manufacturer;
  {
    CDeviceHandle handle(&record, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    const HANDLE hid = handle.open(hidPath, PATH_DEFAULT);
    if (hid == INVALID_HANDLE_VALUE || !HidD_GetAttributes(hid, &attributes) ||
        !readHidString(HidD_GetProductString, hid, HID_PRODUCT_BYTES, product) ||
        !readHidString(HidD_GetSerialNumberString, hid, HID_SERIAL_BYTES, serial) ||
        !readHidString(HidD_GetManufacturerString, hid, HID_MANUFACTURER_BYTES, manufacturer))
      return;
  }
  record.setVendorID(attributes.VendorID);
  record.setVendorString(manufacturer.c_str());
  record.setProductID(attributes.ProductID);
  record.setProductString(product.c_str());
  record.setSerialNumber(serial.c_str());
  record.setInterfaceTypes(record.interfaceTypes() | INTERFACE_HID);
  record.composite(true);
  // Only now is the serial number in the record for the lookup.
  checkTransparentReconnect(
      *event, "CDevicePollWinHID::deviceArrivel - device connect event created after transparent reconnect start");
  VORN_LOG(LOG_DEBUG, "CDevicePollWin::deviceArrivel - %s arrived", hidPath);
  RegisterEvent(*event);
}

// A removed device can no longer be opened for its strings, so the record carries just the path
// and the HID type.
void CDevicePollWinHID::hidRemoval(LPCWSTR hidPath) {
  std::unique_ptr<CDeviceEvent> event = factory().createDisconnectEvent();
  event->setPathText(hidPath);
  CDeviceParams& record = event->getParams();
  record.setInterfaceTypes(record.interfaceTypes() | INTERFACE_HID);
  record.setPath(hidPath, PATH_DEFAULT);
  RegisterEvent(*event);
}

int CDevicePollWinHID::findDriveOfVolume(const std::wstring& volumeName) {
  // Letters without a volume also yield an empty name, so an empty search would match the first of
  // them.
  if (volumeName.empty()) return -1;
  for (int i = 0; i < LETTER_COUNT; ++i) {
    const std::wstring root{static_cast<WCHAR>(L'A' + i), L':', L'\\'};
    if (volumeNameOf(root) == volumeName) return i;
  }
  return -1;
}

void CDevicePollWinHID::volumeInterfaceArrival(LPCWSTR volumePath) {
  const std::wstring path = volumePath;
  // The mount-point call needs a trailing backslash, which the interface path lacks.
  const std::wstring volumeName = volumeNameOf(path + L"\\");
  if (volumeName.empty()) return;
  int letter = findDriveOfVolume(volumeName);
  // A letter the system has already given is kept; one is assigned only when there is none.
  if (letter < 0 && isUSBStoragePath(path)) letter = assignVolumeDriveLetter(path);
  // Index 4 becomes mask 0x10. The path goes along so that the serial number can be read from it.
  if (letter >= 0) deviceArrivel(DWORD{1} << letter, volumePath);
}

void CDevicePollWinHID::deviceRemoval(LPCWSTR volumePath) {
  const std::wstring path = volumePath;
  const VolumeKind kind = volumeKind(path);
  const std::wstring serial = volumeSerialNumber(path, kind);
  // The serial number identifies the drive here, so without one there is nothing to register. An
  // UNKNOWN kind also ends here, which leaves just removable and CD-ROM for the choice below.
  if (serial.empty()) return;
  std::unique_ptr<CDeviceEvent> event = factory().createDisconnectEvent();
  event->setPathText(volumePath);
  CDeviceParams& record = event->getParams();
  record.setSerialNumber(serial.c_str());
  checkTransparentReconnect(
      *event, "CDevicePollWinHID::deviceRemoval - device disconnect event created after transparent reconnect start");
  const bool removable = kind == VolumeKind::REMOVABLE;
  record.setInterfaceTypes(record.interfaceTypes() | (removable ? INTERFACE_REMOVABLE : INTERFACE_CDROM));
  VORN_LOG(LOG_DEBUG, "CDevicePollWin::WndProc - device removal: %s, type: %s", serial.c_str(),
           removable ? L"RemovableMedia" : L"CdRom");
  RegisterEvent(*event);
}

void CDevicePollWinHID::usbRemoval(LPCWSTR usbPath) {
  // "\\?\USB#VID_xxxx&PID_xxxx#<serial>#{class}": the serial is taken whole.
  const std::wstring path = usbPath;
  // In "\\?\USB#VID_0001&PID_0002#ABC#{class}" the marks are at 7, 25 and 29, so the serial is 29
  // - 25 - 1 = 3 characters from 26. A missing mark carries npos through to the single test of
  // `third`.
  const std::size_t first = path.find(L'#');
  const std::size_t second = first == std::wstring::npos ? first : path.find(L'#', first + 1);
  const std::size_t third = second == std::wstring::npos ? second : path.find(L'#', second + 1);
  if (third == std::wstring::npos) return;
  const std::wstring serial = path.substr(second + 1, third - second - 1);
  std::unique_ptr<CDeviceEvent> event = factory().createDisconnectEvent();
  event->getParams().setSerialNumber(serial.c_str());
  VORN_LOG(LOG_DEBUG, "CDevicePollWinHID::usbRemoval --- device removed - %s", serial.c_str());
  RegisterEvent(*event);
}

// Registers connect events for what is present now, using the same handlers as live notifications.
// HID devices are left out when the factory grants PRIVILEGE_O.
void CDevicePollWinHID::rescanDevices() {
  if (!factory().getPrivilege(PRIVILEGE_O)) {
    CDeviceEnum hid(CDeviceEnum::KIND_HID);
    for (std::wstring path = hid.getNextDevice(); !path.empty(); path = hid.getNextDevice()) deviceArrivel(path.c_str());
  }
  std::array<WCHAR, ROOTS_LENGTH + 1> roots{};
  const DWORD length = GetLogicalDriveStringsW(ROOTS_LENGTH, roots.data());
  // A result above the buffer length is the size needed, with no usable list, so the scan stops.
  if (length == 0 || length > ROOTS_LENGTH) return;
  // The roots lie end to end and an empty string closes the list: "C:\" is 3 characters, so the
  // next root starts 4 further on.
  for (const WCHAR* root = roots.data(); *root; root += std::wcslen(root) + 1) {
    const WCHAR letter = root[0];
    // A and B are by convention floppy drives, which also report as DRIVE_REMOVABLE.
    if (letter == L'A' || letter == L'B' || letter == L'a' || letter == L'b') continue;
    DWORD types = 0;
    const UINT type = GetDriveTypeW(root);
    if (type == DRIVE_REMOVABLE) types = INTERFACE_REMOVABLE;
    // The costly volume search runs for CD-ROM drives alone, to leave out those not on USB
    // storage.
    if (type == DRIVE_CDROM && isUSBStorageVolume(root)) types = INTERFACE_CDROM;
    // `types` only decides whether to report the drive; the handler works the type out again for
    // the record.
    if (types != 0) deviceArrivel(CSDKUtils::letterToMask(root), nullptr);
  }
}

// Finds the volume interface that has the same volume name as `root`, then asks which enumerator
// its device came from. Without a volume name, or with no match, the answer is false.
bool CDevicePollWinHID::isUSBStorageVolume(const std::wstring& root) {
  const std::wstring volumeName = volumeNameOf(root);
  if (volumeName.empty()) return false;
  const HDEVINFO set =
      SetupDiGetClassDevsW(&GUID_DEVINTERFACE_VOLUME, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return false;
  bool usbStorage = false;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; !usbStorage && SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    const std::wstring path = firstInterfacePath(set, device);
    if (path.empty() || volumeNameOf(path + L"\\") != volumeName) continue;
    // Zeroed and one element longer than the call may fill, so the text is terminated. A longer
    // enumerator name makes the call fail and counts as not USB.
    std::array<WCHAR, ENUMERATOR_LENGTH + 1> enumerator{};
    usbStorage = SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_ENUMERATOR_NAME, nullptr,
                                                   reinterpret_cast<PBYTE>(enumerator.data()),
                                                   ENUMERATOR_LENGTH * sizeof(WCHAR), nullptr) &&
                 std::wstring(enumerator.data()) == L"USBSTOR";
  }
  // The loop has no early return, so the set is freed on every path that opened it.
  SetupDiDestroyDeviceInfoList(set);
  return usbStorage;
}

}  // namespace vorn
