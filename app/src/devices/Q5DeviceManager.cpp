/*
 * Keeps track of the drives that are plugged in and answers questions about them through the SDK.
 * Drive events arrive as window messages: StartListening registers the hidden window, and
 * HiddenWindowProc updates the list of connected ids under its mutex and then calls the matching
 * handler. Queries that go through ConnectedDevice check that list before they fetch the SDK's
 * device object, and give false or 0 when the drive is gone. The worker threads post their results
 * to the same window, so the thread that created it must run a message loop.
 */
#include "devices/Q5DeviceManager.h"

#include <algorithm>

#include "devices/DeviceFamilies.h"
#include "devices/FirmwareVersion.h"
#include "devices/SdkStatusLog.h"
#include "logging/HlvnLogging.h"
#include "vorn/DomainAddress.h"
#include "vorn/FormatConfig.h"
#include "vorn/SDK.h"
#include "vorn/Service.h"
#include "vorn/WMListening.h"
#include "vorn/q5/ConfigService.h"
#include "vorn/q5/Cookie.h"
#include "vorn/q5/Utils.h"

namespace {

constexpr wchar_t kModule[] = L"CQ5DeviceManager";
constexpr DWORD kFormatPauseMs = 3000;
constexpr int kFormatTries = 2;
constexpr DWORD kVersionLength = 260;

}  // namespace

CQ5DeviceManager::CQ5DeviceManager() { LogSdkStatus(L"SDK::init", vorn::SDK::init(0, 0)); }

// The order matters. The workers use the SDK and post to the window, so they end first; the
// listener is removed while its window handle is still valid; the window goes last.
CQ5DeviceManager::~CQ5DeviceManager() {
  WaitForWorkers();
  StopListening();
  vorn::SDK::fini();
  DestroyHiddenWindow();
}

// Both threads use the SDK and this object.
void CQ5DeviceManager::WaitForWorkers() {
  WaitForWorker(m_hConfigThread);
  WaitForWorker(m_hCDBurnThread);
}

// Null and INVALID_HANDLE_VALUE both mean no thread. The handle is taken by reference and reset,
// so a second call returns at once instead of waiting on a closed handle. The wait has no limit
// and serves no messages, so the calling thread's windows stand still meanwhile.
void CQ5DeviceManager::WaitForWorker(HANDLE& thread) {
  if (thread == INVALID_HANDLE_VALUE || !thread) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  thread = INVALID_HANDLE_VALUE;
}

void CQ5DeviceManager::onProgress(WORD) {}
void CQ5DeviceManager::OnTimer(UINT_PTR) {}
void CQ5DeviceManager::OnConnected(DWORD) {}
void CQ5DeviceManager::OnDisconnected(DWORD) {}
void CQ5DeviceManager::OnUpdated(DWORD) {}
void CQ5DeviceManager::OnConfigComplete(DWORD, bool) {}
void CQ5DeviceManager::OnCDBurnComplete(DWORD, HRESULT) {}

// ---- Hidden window ------------------------------------------------------------

LRESULT CALLBACK CQ5DeviceManager::HiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The pointer is 0 while CreateWindowExW sends its first messages and again once
  // DestroyHiddenWindow has cleared it; such messages get the default handling.
  auto* manager = reinterpret_cast<CQ5DeviceManager*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!manager) return DefWindowProcW(window, message, wParam, lParam);
  const auto id = static_cast<DWORD>(wParam);
  switch (message) {
    case WM_TIMER:
      manager->OnTimer(wParam);
      return 1;
    case WM_DEVICE_CONFIG_COMPLETE:
      manager->OnConfigComplete(id, lParam != 0);
      return 1;
    case WM_DEVICE_BURN_COMPLETE:
      manager->OnCDBurnComplete(id, static_cast<HRESULT>(lParam));
      return 1;
    // The list is updated before the handler runs, so inside OnConnected the id already passes
    // IsConnected, and inside OnDisconnected it no longer does.
    case vorn::WM_UFD_CONNECTED:
      manager->BeforeOnConnected(id);
      manager->OnConnected(id);
      return 1;
    case vorn::WM_UFD_DISCONNECTED:
      manager->BeforeOnDisconnected(id);
      manager->OnDisconnected(id);
      return 1;
    case vorn::WM_UFD_UPDATED:
      manager->BeforeOnUpdated(id);
      manager->OnUpdated(id);
      return 1;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Can be called repeatedly: an existing window is kept and S_OK returned. The window belongs to
// the thread of the call that created it, and its messages arrive only while that thread serves
// them.
HRESULT CQ5DeviceManager::CreateHiddenWindow() {
  if (!m_hHiddenWnd) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = HiddenWindowProc;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = kHiddenWindowClass;
    // A second manager of the process finds the class registered.
    if (RegisterClassW(&windowClass) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
      m_hHiddenWnd = CreateWindowExW(0, kHiddenWindowClass, kHiddenWindowTitle, 0, 0, 0, 1, 1, nullptr, nullptr,
                                     instance, nullptr);
    }
    if (!m_hHiddenWnd) QB_LOG(kModule, L"Fail to Creat %s", kHiddenWindowTitle);
  }
  if (!m_hHiddenWnd) return E_FAIL;
  SetWindowLongPtrW(m_hHiddenWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return S_OK;
}

// Timers go first, as KillTimer needs the window. This must run on the thread that created the
// window, since DestroyWindow refuses any other.
void CQ5DeviceManager::DestroyHiddenWindow() {
  for (UINT slot = 0; slot < kTimerSlots; ++slot) {
    if (m_timerID[slot] != 0) StopTimer(slot);
  }
  if (!m_hHiddenWnd) return;
  // DestroyWindow sends messages of its own; with the pointer cleared they no longer reach this
  // object, which may be in its destructor.
  SetWindowLongPtrW(m_hHiddenWnd, GWLP_USERDATA, 0);
  DestroyWindow(m_hHiddenWnd);
  m_hHiddenWnd = nullptr;
}

// A slot that is out of range or already stopped is ignored. The id is zeroed even without a
// window, so a slot does not keep the id of a dead timer.
void CQ5DeviceManager::StopTimer(UINT slot) {
  if (slot >= kTimerSlots) return;
  if (m_timerID[slot] != 0 && m_hHiddenWnd) KillTimer(m_hHiddenWnd, m_timerID[slot]);
  m_timerID[slot] = 0;
}

bool CQ5DeviceManager::StartListening() {
  if (FAILED(CreateHiddenWindow())) return false;
  if (!m_listening) {
    vorn::WMListening::addListener(m_hHiddenWnd, nullptr);
    m_listening = true;
  }
  return true;
}

// False only when there is no window. The removal is asked for even if nothing was registered, so
// the destructor can call this whether or not listening was started.
bool CQ5DeviceManager::StopListening() {
  if (!m_hHiddenWnd) return false;
  vorn::WMListening::removeListener(m_hHiddenWnd);
  m_listening = false;
  return true;
}

// ---- Connected ids ------------------------------------------------------------

void CQ5DeviceManager::BeforeOnConnected(DWORD deviceId) {
  std::lock_guard lock(m_connectedMutex);
  m_connectedIds.push_back(deviceId);
}

void CQ5DeviceManager::BeforeOnDisconnected(DWORD deviceId) {
  std::lock_guard lock(m_connectedMutex);
  // Removes every entry with this id, so an id that was announced twice is gone after one
  // disconnect.
  std::erase(m_connectedIds, deviceId);
}

void CQ5DeviceManager::BeforeOnUpdated(DWORD) {}

// Returns a copy made under the lock, so callers can loop without holding it. A drive in the copy
// may be gone by the time it is queried, and callers must expect that.
std::vector<DWORD> CQ5DeviceManager::GetConnectedDevices() const {
  std::lock_guard lock(m_connectedMutex);
  return m_connectedIds;
}

bool CQ5DeviceManager::IsConnected(DWORD deviceId) const {
  {
    std::lock_guard lock(m_connectedMutex);
    if (std::find(m_connectedIds.begin(), m_connectedIds.end(), deviceId) != m_connectedIds.end()) return true;
  }
  QB_LOG(kModule, L"Device (%u) is not connenected!!!", deviceId);
  return false;
}

// Both conditions are needed: the id must be in the list and the SDK must still find the drive.
// The SDK is not asked about an unlisted id, and the device is usable only after true.
bool CQ5DeviceManager::ConnectedDevice(DWORD deviceId, vorn::CUFD& device) const {
  return IsConnected(deviceId) && vorn::WMListening::getCUFD(deviceId, device);
}

// ---- Queries ------------------------------------------------------------------

bool CQ5DeviceManager::VolumePath(DWORD deviceId, vorn::DOMAIN_TYPE type, std::wstring& path) const {
  path.clear();
  vorn::CUFD device;
  if (!ConnectedDevice(deviceId, device)) return false;
  if (type == vorn::DT_REMOVABLE) {
    vorn::CPathInfoVector paths;
    LogSdkStatus(L"CUFD::getPathInfo", device.getPathInfo(paths));
  }
  vorn::CDomainsContainer domains;
  const auto config = vorn::GetService<vorn::q5::CConfigService>(device);
  if (LogSdkStatus(L"CConfigService::getDomainsOfType", config.getDomainsOfType(type, domains)) != vorn::STATUS_OK ||
      domains.getDomainsNum() == 0)
    return false;
  // Takes the first domain of the type. True means that the domain exists, not that it is mounted:
  // without a mount point the path is empty.
  path = domains[0].getMountPoint();
  return true;
}

bool CQ5DeviceManager::GetCDVolumePath(DWORD deviceId, std::wstring& path) const {
  return VolumePath(deviceId, vorn::DT_CD, path);
}

bool CQ5DeviceManager::GetRemovableVolumePath(DWORD deviceId, std::wstring& path) const {
  return VolumePath(deviceId, vorn::DT_REMOVABLE, path);
}

bool CQ5DeviceManager::GetDeviceSerialNumber(DWORD deviceId, LPWSTR buffer, DWORD capacity) const {
  vorn::CUFD device;
  if (!buffer || !ConnectedDevice(deviceId, device)) return false;
  DWORD length = capacity;
  return LogSdkStatus(L"CUFD::getSerialNumber", device.getSerialNumber(buffer, length)) == vorn::STATUS_OK;
}

int CQ5DeviceManager::GetUSBType(DWORD deviceId) const {
  vorn::CUFD device;
  if (!ConnectedDevice(deviceId, device)) return 0;
  DWORD speed = 0;
  if (LogSdkStatus(L"CUFD::getUSBSpeed", device.getUSBSpeed(speed)) != vorn::STATUS_OK) return 0;
  // Only the values 1 and 2 are passed on; 0 covers a missing drive, a failed query and any other
  // speed.
  return speed == 1 || speed == 2 ? static_cast<int>(speed) : 0;
}

bool CQ5DeviceManager::IsQ5Device(DWORD deviceId) const {
  vorn::CUFD device;
  vorn::WMListening::getCUFD(deviceId, device);
  const LPCWSTR type = device.getVendorType();
  if (type && wcscmp(type, L"Q5") == 0) {
    QB_LOG(kModule, L"Q5 device");
    return true;
  }
  QB_LOG(kModule, L"Vendor Type string of this device is not Q5!!!!");
  return false;
}

bool CQ5DeviceManager::IsTarrowbyDevice(DWORD deviceId) const {
  // Failed id queries give 0, which matches neither vendor constant, so a drive that has gone is
  // reported as not of the family.
  const int vendor = GetVendorID(deviceId);
  const int product = GetProductID(deviceId);
  if (vendor == device_families::kPredecessorVendorId &&
      device_families::contains(device_families::kTarrowbyProductIds, product)) {
    QB_LOG(kModule, L"Device %u is a Tarrowby Device: VID = 0x%x PID = 0x%x", deviceId, vendor, product);
    return true;
  }
  QB_LOG(kModule, L"Device %u is Not a Tarrowby Device: VID = 0x%x PID = 0x%x", deviceId, vendor, product);
  return false;
}

bool CQ5DeviceManager::IsTambleDevice(DWORD deviceId) const {
  const int vendor = GetVendorID(deviceId);
  const int product = GetProductID(deviceId);
  if (vendor == device_families::kMakerVendorId &&
      device_families::contains(device_families::kTambleProductIds, product)) {
    QB_LOG(kModule, L"This device is Tamble device (%u) - product Id = %u (0x%x)", deviceId, product, product);
    return true;
  }
  QB_LOG(kModule, L"Device %u is Not Tamble Device - Vendor Id is not %u (0x%x)", deviceId,
         device_families::kMakerVendorId, device_families::kMakerVendorId);
  return false;
}

// Counts on one snapshot of the ids. The filters overlap: a Q5 drive with Tamble ids is counted
// under DEVICES_PLATFORM and under DEVICES_TAMBLE. An unknown kind is logged and gives the full
// number.
UINT CQ5DeviceManager::GetNumConnectedDevices(UINT kind) const {
  const std::vector<DWORD> ids = GetConnectedDevices();
  QB_LOG(kModule, L"number of connected devices is %u", static_cast<UINT>(ids.size()));
  switch (kind) {
    case DEVICES_ALL:
      return static_cast<UINT>(ids.size());
    case DEVICES_PLATFORM:
      return static_cast<UINT>(
          std::count_if(ids.begin(), ids.end(), [&](DWORD id) { return IsQ5Device(id) && !IsTarrowbyDevice(id); }));
    case DEVICES_TAMBLE:
      return static_cast<UINT>(std::count_if(ids.begin(), ids.end(), [&](DWORD id) { return IsTambleDevice(id); }));
    default:
      QB_LOG(kModule, L"!!!!!!!!!!!!!!!Unfamiliar DeviceType!!!!!!!!!!!!!!!!!!!1");
      return static_cast<UINT>(ids.size());
  }
}

int CQ5DeviceManager::GetVendorID(DWORD deviceId) const {
  vorn::CUFD device;
  if (!ConnectedDevice(deviceId, device)) return 0;
  LONG id = 0;
  return LogSdkStatus(L"CUFD::getVendorID", device.getVendorID(id)) == vorn::STATUS_OK ? static_cast<int>(id) : 0;
}

int CQ5DeviceManager::GetProductID(DWORD deviceId) const {
  vorn::CUFD device;
  if (!ConnectedDevice(deviceId, device)) return 0;
  LONG id = 0;
  return LogSdkStatus(L"CUFD::getProductID", device.getProductID(id)) == vorn::STATUS_OK ? static_cast<int>(id) : 0;
}

ULONGLONG CQ5DeviceManager::GetDeviceCapacity(DWORD deviceId) const {
  vorn::CUFD device;
  if (!ConnectedDevice(deviceId, device)) return 0;
  ULONGLONG capacity = 0;
  return LogSdkStatus(L"CUFD::getCapacity", device.getCapacity(capacity)) == vorn::STATUS_OK ? capacity : 0;
}

double CQ5DeviceManager::GetFwVersion(DWORD deviceId) const {
  vorn::CUFD device;
  WCHAR version[kVersionLength] = {};
  DWORD length = kVersionLength;
  if (!ConnectedDevice(deviceId, device) ||
      LogSdkStatus(L"CUFD::getVersion", device.getVersion(version, length)) != vorn::STATUS_OK) {
    QB_LOG(kModule, L"Device (%u) is not connencted!!!. Unable to get FW version", deviceId);
    return 0;
  }
  // Ends the text even if the SDK fills the buffer to its last character, as ParseFirmwareVersion
  // reads on until a character does not belong to the number.
  version[kVersionLength - 1] = 0;
  return ParseFirmwareVersion(version);
}

bool CQ5DeviceManager::GetDomains(DWORD deviceId, vorn::CDomainsContainer& domains, vorn::DOMAIN_TYPE type) const {
  vorn::CUFD device;
  if (!ConnectedDevice(deviceId, device)) return false;
  const auto config = vorn::GetService<vorn::q5::CConfigService>(device);
  if (type == vorn::DT_ALL) return LogSdkStatus(L"CConfigService::getDomains", config.getDomains(domains)) == vorn::STATUS_OK;
  return LogSdkStatus(L"CConfigService::getDomainsOfType", config.getDomainsOfType(type, domains)) == vorn::STATUS_OK;
}

// Both bounds belong to the range, and versions compare as decimal numbers: "2.17" and "2.20" are
// in, "2.18.5" reads as 2.18 and is in, "2.3" is out. A version that cannot be read is 0 and so
// counts as not faulty.
bool CQ5DeviceManager::IsFaultyCdFirmware(DWORD deviceId) const {
  const double version = GetFwVersion(deviceId);
  return version >= 2.17 && version <= 2.2;
}

// Stores the answer as well as returning it. DeviceConfigThread reads the stored one, while
// callers that want no side effect use IsFaultyCdFirmware.
bool CQ5DeviceManager::Is2RemovableConfiguration(DWORD deviceId) {
  const bool faulty = IsFaultyCdFirmware(deviceId);
  if (faulty) {
    QB_LOG(kModule, L"This FW is Faulty CD Emulation FW (m_Is2RemovableConfiguration = true)");
  } else {
    QB_LOG(kModule, L"This FW is not Faulty CD Emulation FW");
  }
  m_Is2RemovableConfiguration = faulty;
  return faulty;
}

// ---- Hidden-area entries ------------------------------------------------------

bool CQ5DeviceManager::ReadHiddenInt(DWORD deviceId, LPCWSTR section, LPCWSTR item, int& value) const {
  vorn::CUFD device;
  if (!ConnectedDevice(deviceId, device)) return false;
  const auto cookie = vorn::GetService<vorn::q5::CCookie>(device);
  if (LogSdkStatus(L"CCookie::readHiddenInt", cookie.readHiddenInt(section, item, value)) != vorn::STATUS_OK) return false;
  QB_LOG(kModule, L"output value is %d", value);
  return true;
}

bool CQ5DeviceManager::ReadHiddenBinary(DWORD deviceId, LPCWSTR section, LPCWSTR item, BYTE* buffer,
                                        DWORD& size) const {
  vorn::CUFD device;
  if (!ConnectedDevice(deviceId, device)) return false;
  const auto cookie = vorn::GetService<vorn::q5::CCookie>(device);
  return LogSdkStatus(L"CCookie::readHiddenBinary", cookie.readHiddenBinary(section, item, buffer, size)) ==
         vorn::STATUS_OK;
}

bool CQ5DeviceManager::WriteHiddenBinary(DWORD deviceId, LPCWSTR section, LPCWSTR item, const BYTE* data,
                                         DWORD size) const {
  vorn::CUFD device;
  if (!ConnectedDevice(deviceId, device)) return false;
  const auto cookie = vorn::GetService<vorn::q5::CCookie>(device);
  return LogSdkStatus(L"CCookie::writeHiddenBinary", cookie.writeHiddenBinary(section, item, data, size)) ==
         vorn::STATUS_OK;
}

bool CQ5DeviceManager::DeleteHiddenEntry(DWORD deviceId, LPCWSTR section, LPCWSTR item) const {
  vorn::CUFD device;
  if (!ConnectedDevice(deviceId, device)) return false;
  const auto cookie = vorn::GetService<vorn::q5::CCookie>(device);
  return LogSdkStatus(L"CCookie::delHiddenEntry", cookie.delHiddenEntry(section, item)) == vorn::STATUS_OK;
}

// ---- Formatting ---------------------------------------------------------------

bool CQ5DeviceManager::FormatDevice(DWORD deviceId) const {
  vorn::CUFD device;
  if (!ConnectedDevice(deviceId, device)) return false;
  const auto config = vorn::GetService<vorn::q5::CConfigService>(device);
  const auto utils = vorn::GetService<vorn::q5::CUtils>(device);
  vorn::CDomainsContainer domains;
  // Read once, before the tries, so both use the same domains. A failed read that leaves the
  // container empty is turned into false by the count check below.
  LogSdkStatus(L"CConfigService::getDomainsOfType", config.getDomainsOfType(vorn::DT_ALL, domains));
  if (domains.getDomainsNum() != 2) {
    QB_LOG(kModule, L"domainConatiner.getDomainsNum() == %d", static_cast<int>(domains.getDomainsNum()));
    return false;
  }
  // Each try formats the domains again, also one that succeeded before: if the first passes and
  // the second fails, the next try repeats the two, and both must pass in the same try.
  for (int attempt = 1; attempt <= kFormatTries; ++attempt) {
    QB_LOG(kModule, L"Sleep (%d)", static_cast<int>(kFormatPauseMs));
    Sleep(kFormatPauseMs);
    QB_LOG(kModule, L"Format device Try number %d", attempt);
    vorn::CFormatConfigFat first(0);
    vorn::CFormatConfigFat second(0);
    vorn::CDomainAddress removable(domains[E_REMOVABLE_INDEX]);
    const vorn::STATUS firstStatus = LogSdkStatus(L"CUtils::format", utils.format(removable, first, nullptr, 0));
    // Starts as success because a CD domain at E_WP_INDEX is not formatted and must not hold back
    // the result.
    vorn::STATUS secondStatus = vorn::STATUS_OK;
    if (domains[E_WP_INDEX].getDomainType() == vorn::DT_REMOVABLE) {
      vorn::CDomainAddress writeProtectable(domains[E_WP_INDEX]);
      secondStatus = LogSdkStatus(L"CUtils::format", utils.format(writeProtectable, second, nullptr, 0));
    }
    if (firstStatus == vorn::STATUS_OK && secondStatus == vorn::STATUS_OK) {
      QB_LOG(kModule, L"Format succeed (try number %d)! ", attempt);
      return true;
    }
  }
  return false;
}

const wchar_t* CQ5DeviceManager::GetDomainTypeName(vorn::DOMAIN_TYPE type) {
  // There is no default case, so a compiler can warn when an enumerator is missing here; a value
  // outside the enum falls through to the text at the end.
  switch (type) {
    case vorn::DT_INVALID:
      return L"Invalid Domain";
    case vorn::DT_HIDDEN:
      return L"Hidden Domain";
    case vorn::DT_REMOVABLE:
      return L"Removable Domain";
    case vorn::DT_CD:
      return L"CD Domain";
    case vorn::DT_MTP:
      return L"MTP Domain";
    case vorn::DT_ALL:
      return L"DT_ALL Domain";
  }
  return L"Unfamilair Doamin";
}
