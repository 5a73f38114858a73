/*
 * Finds the device node of one USB drive and enables or disables it. The public calls obtain the
 * device-node privilege, then walk the present devices; for each likely one the driver key read
 * from SetupAPI is looked up among the vendor's instances in the registry, and the instance's name
 * is compared with the serial. The first node that matches is switched and its outcome is the
 * result. All registry keys and the device list are closed before the result is returned.
 */
#include "reconnect/DeviceNodeSwitch.h"

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>

#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"

namespace vorn {
namespace {

constexpr const wchar_t* USB_ENUM_KEY = L"SYSTEM\\CurrentControlSet\\Enum\\USB";
constexpr const char* KAV_DEVICE_DESCRIPTION = "Kavrestel USB personal storage device";
// Registry key names are at most 255 characters; device texts are bounded
// by the buffers they are read into.
constexpr DWORD KEY_NAME_CHARS = 256;
constexpr DWORD PROPERTY_BYTES = 512;

bool equalsIgnoreCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// An 8-bit device property, empty when it cannot be read.
std::string property(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD which) {
  // One zeroed byte more than the size passed to the call, so the text stays terminated even when
  // the property fills all 512 bytes.
  char text[PROPERTY_BYTES + 1] = {};
  if (!SetupDiGetDeviceRegistryPropertyA(devices, &device, which, nullptr, reinterpret_cast<PBYTE>(text),
                                         PROPERTY_BYTES, nullptr))
    return {};
  return text;
}

// The subkey names of an open key, in order, until the first error other
// than ERROR_MORE_DATA.
template <class Visit>
void forEachSubkey(HKEY key, Visit visit) {
  for (DWORD index = 0;; ++index) {
    WCHAR name[KEY_NAME_CHARS] = {};
    // Set anew on each turn, because the call overwrites it with the length of the name it
    // returned.
    DWORD length = KEY_NAME_CHARS;
    const LONG status = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return;
    // A visitor answers true to end the walk; a name that did not fit is skipped and the next
    // index is tried.
    if (status == ERROR_SUCCESS && visit(std::wstring(name, length))) return;
  }
}

// The name of the instance under the vendor's Enum\USB keys whose "Driver"
// is `driver`; empty when none is.
std::wstring usbInstanceOfDriver(WORD vendorId, const std::wstring& driver) {
  HKEY usb = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, USB_ENUM_KEY, 0, KEY_READ, &usb) != ERROR_SUCCESS) return {};
  wchar_t prefix[16];
  // Vendor 0x0a1b gives "Vid_0a1b&Pid_", 13 characters, which fit the 16 with their terminator.
  std::swprintf(prefix, std::size(prefix), L"Vid_%04x&Pid_", static_cast<unsigned>(vendorId));
  const std::wstring wanted = prefix;
  std::wstring instance;
  forEachSubkey(usb, [&](const std::wstring& ids) {
    // Exactly four characters may follow the prefix, 17 in all, so the longer keys of a composite
    // device's interfaces ("&MI_00" at the end) are passed over. Returning false here, as for a
    // key that does not open, moves on to the next one.
    if (ids.size() != wanted.size() + 4 || !equalsIgnoreCase(ids.substr(0, wanted.size()), wanted)) return false;
    HKEY idsKey = nullptr;
    if (RegOpenKeyExW(usb, ids.c_str(), 0, KEY_READ, &idsKey) != ERROR_SUCCESS) return false;
    forEachSubkey(idsKey, [&](const std::wstring& name) {
      HKEY instanceKey = nullptr;
      if (RegOpenKeyExW(idsKey, name.c_str(), 0, KEY_READ, &instanceKey) != ERROR_SUCCESS) return false;
      WCHAR value[KEY_NAME_CHARS] = {};
      // The last character is kept out of the size, so a value stored without its terminator still
      // ends in the zeroed buffer. A longer value makes the query fail and counts as no match.
      DWORD size = sizeof(value) - sizeof(WCHAR);
      DWORD type = 0;
      const bool read = RegQueryValueExW(instanceKey, L"Driver", nullptr, &type, reinterpret_cast<BYTE*>(value),
                                         &size) == ERROR_SUCCESS &&
                        type == REG_SZ;
      RegCloseKey(instanceKey);
      if (read && equalsIgnoreCase(value, driver)) instance = name;
      return !instance.empty();
    });
    RegCloseKey(idsKey);
    return !instance.empty();
  });
  RegCloseKey(usb);
  return instance;
}

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

int switchNode(DEVINST node, int mode) {
  // Any mode other than DEVICE_NODE_ENABLE disables the node.
  const bool enable = mode == DEVICE_NODE_ENABLE;
  VORN_LOG(LOG_DEBUG, "EnumerateDevices1 -  Now try to %s device", enable ? L"enable" : L"disable");
  const bool done = (enable ? CM_Enable_DevNode(node, 0) : CM_Disable_DevNode(node, 0)) == CR_SUCCESS;
  WCHAR id[200] = {};
  // The id serves the log line only; failing to read it does not change the result.
  if (CM_Get_Device_ID_ExW(node, id, 200, 0, nullptr) != CR_SUCCESS) std::wcscpy(id, L"?");
  const wchar_t* outcome = enable ? (done ? L"device enabled succeeded" : L"device enabled failed")
                                  : (done ? L"device disabled succeeded" : L"device disabled failed");
  VORN_LOG(LOG_INFO, "%-60s: %s\n", id, outcome);
  return done ? 0 : 2;
}

int switchWithPrivilege(WORD vendorId, WORD productId, LPCWSTR serial, int mode) {
  if (!TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_DEVICE_NODE)) return 2;
  return EnumerateDevices1(vendorId, productId, serial, mode);
}

}  // namespace

int EnumerateDevices1(WORD vendorId, WORD, LPCWSTR serial, int mode) {
  // An empty serial would name every instance of the vendor.
  if (!serial || !*serial) return 2;
  HDEVINFO devices = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  if (devices == INVALID_HANDLE_VALUE) return 2;
  int result = 2;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
    const std::string description = property(devices, device, SPDRP_DEVICEDESC);
    // This cheap test comes first because each device that passes it costs a walk through the
    // vendor's registry keys.
    if (description.find("USB") == std::string::npos && description != KAV_DEVICE_DESCRIPTION) continue;
    const std::string driver = property(devices, device, SPDRP_DRIVER);
    if (driver.empty()) continue;
    const std::wstring instance = usbInstanceOfDriver(vendorId, wide(driver));
    if (instance.empty() || !equalsIgnoreCase(instance, serial)) continue;
    // The first match decides: when its switch fails, the result stays 2 and no further device is
    // tried.
    result = switchNode(device.DevInst, mode);
    break;
  }
  SetupDiDestroyDeviceInfoList(devices);
  return result;
}

int DisableDevice(WORD vendorId, WORD productId, LPCWSTR serial) {
  return switchWithPrivilege(vendorId, productId, serial, DEVICE_NODE_DISABLE);
}

int EnableDevice(WORD vendorId, WORD productId, LPCWSTR serial) {
  return switchWithPrivilege(vendorId, productId, serial, DEVICE_NODE_ENABLE);
}

}  // namespace vorn
