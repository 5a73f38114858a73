/*
 * Identifies a USB drive from the registry through two separate lookups. A drive letter leads to
 * its MountedDevices text: a CD-ROM's text is parsed directly, while a removable drive's text
 * yields a parent id prefix that is then searched for among the USBSTOR instances. A serial number
 * leads through the Enum\USB instances to the vendor and product ids. The parsing steps are
 * virtual, so a derived analyzer can bring another text format and keep the rest. Nothing is
 * remembered between calls.
 */
#include "usbinfo/RegistryAnalizerImpl.h"

#include <array>
#include <cwchar>

#include "core/DeviceParams.h"
#include "core/SimpleSingleton.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "transport/RegistryValues.h"
#include "usbinfo/USBInfoText.h"

namespace vorn {
namespace {

constexpr const wchar_t* MOUNTED_DEVICES = L"SYSTEM\\MountedDevices";
constexpr const wchar_t* ENUM_USBSTOR = L"SYSTEM\\CurrentControlSet\\Enum\\USBSTOR";
constexpr const wchar_t* ENUM_USB = L"SYSTEM\\CurrentControlSet\\Enum\\USB";
// The MountedDevices buffer in WCHARs; the text ends one before its end.
constexpr DWORD MOUNTED_DEVICE_CHARS = 512;
constexpr DWORD KEY_NAME_CHARS = 260;
constexpr DWORD VALUE_CHARS = 260;
constexpr std::size_t INTERFACE_DATA_CHARS = 11;

// The MountedDevices text of "\DosDevices\X:"; empty when there is none.
std::wstring mountedDeviceText(WCHAR letter) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, MOUNTED_DEVICES, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  const std::wstring name = std::wstring(L"\\DosDevices\\") + letter + L":";
  std::array<WCHAR, MOUNTED_DEVICE_CHARS> text{};
  // One WCHAR of the zeroed buffer is held back, so at most 511 can be filled; a longer value
  // makes the query fail and counts as no text.
  DWORD bytes = (MOUNTED_DEVICE_CHARS - 1) * sizeof(WCHAR);
  const bool read = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()),
                                     &bytes) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (!read) return {};
  // A registry string may come with or without its terminator, so the text ends at the first zero
  // or at the count read, whichever is first.
  const std::size_t chars = bytes / sizeof(WCHAR);
  return std::wstring(text.data(), wcsnlen(text.data(), chars));
}

}  // namespace

void CRegistryAnalizerImpl::getInfoByDriveLetter(CUSBInfo& info, WCHAR letter) {
  info.reset();
  const std::wstring text = mountedDeviceText(letter);
  if (text.empty()) return;
  const WCHAR root[] = {letter, L':', L'\\', 0};
  if (GetDriveTypeW(root) == DRIVE_CDROM)
    parseDevicePath(text, info);
  else
    extractRemovableInfo(text, info);
}

// Cuts the text at "&RM" and works on what stands before it. From "RemovableMedia#7&1a2b3c4d&0&RM"
// the prefix is "7&1a2b3c4d&0" and the interface data its last 11 characters, "&1a2b3c4d&0".
void CRegistryAnalizerImpl::extractRemovableInfo(const std::wstring& identifier, CUSBInfo& info) {
  info.reset();
  const std::size_t mark = identifier.find(L"&RM");
  // The second test keeps mark - INTERFACE_DATA_CHARS from wrapping below zero.
  if (mark == std::wstring::npos || mark < INTERFACE_DATA_CHARS) return;
  const std::wstring cut = identifier.substr(0, mark);
  std::wstring prefix;
  if (!extractField(cut, L"RemovableMedia#", L"", prefix) || prefix.empty()) return;
  const std::wstring interfaceData = cut.substr(mark - INTERFACE_DATA_CHARS);
  findByParentIdPrefix(prefix, info);
  // Stored even when no instance had the prefix; the other fields are then still empty and the LUN
  // 255.
  info.interfaceData = interfaceData;
}

// Walks the two levels below USBSTOR, device key and then instance key. The first instance with
// the prefix ends the search, even if its names turn out not to parse; fields filled up to then
// stay filled.
void CRegistryAnalizerImpl::findByParentIdPrefix(const std::wstring& prefix, CUSBInfo& info) {
  const bool lunInName = TSimpleSingleton<CPlatformFactory, 1>::instance().getPlatformCode() >= PLATFORM_WIN2K_SP3;
  for (const std::wstring& device : ListRegistrySubkeys(HKEY_LOCAL_MACHINE, ENUM_USBSTOR, KEY_NAME_CHARS)) {
    const std::wstring deviceKey = std::wstring(ENUM_USBSTOR) + L"\\" + device;
    for (const std::wstring& instance : ListRegistrySubkeys(HKEY_LOCAL_MACHINE, deviceKey.c_str(), KEY_NAME_CHARS)) {
      const std::wstring instanceKey = deviceKey + L"\\" + instance;
      const auto value = ReadRegistryText(HKEY_LOCAL_MACHINE, instanceKey.c_str(), L"ParentIdPrefix", VALUE_CHARS);
      if (!value || *value != prefix) continue;
      if (!extractField(device, L"Ven_", L"&", info.vendor) || !extractField(device, L"Prod_", L"&", info.product) ||
          !extractField(device, L"Rev_", L"", info.revision))
        return;
      const std::size_t amp = instance.rfind(L'&');
      if (amp == std::wstring::npos) return;
      // The instance "0123456789AB&1" gives the serial number "0123456789AB" and the LUN from "1".
      // On platforms below the limit the tail is still cut off, but the LUN stays 255.
      if (lunInName) info.lun = ParseLun(instance.substr(amp + 1));
      info.serialNumber = instance.substr(0, amp);
      return;
    }
  }
}

bool CRegistryAnalizerImpl::getVidPid(const CDeviceParams& record, LONG& vendorId, LONG& productId) {
  return findVidPidBySerial(record.serialNumber(), record.interfaceTypes() == INTERFACE_HID, vendorId, productId);
}

// The ids come from the device key's name, the service from the instance below it. Both outputs
// are written together on success and are untouched when the answer is false.
bool CRegistryAnalizerImpl::findVidPidBySerial(const std::wstring& serialNumber, bool composite, LONG& vendorId,
                                               LONG& productId) {
  if (serialNumber.empty()) return false;
  for (const std::wstring& device : ListRegistrySubkeys(HKEY_LOCAL_MACHINE, ENUM_USB, KEY_NAME_CHARS)) {
    const std::wstring deviceKey = std::wstring(ENUM_USB) + L"\\" + device;
    for (const std::wstring& instance : ListRegistrySubkeys(HKEY_LOCAL_MACHINE, deviceKey.c_str(), KEY_NAME_CHARS)) {
      if (instance != serialNumber) continue;
      const std::wstring instanceKey = deviceKey + L"\\" + instance;
      const std::wstring service =
          ReadRegistryText(HKEY_LOCAL_MACHINE, instanceKey.c_str(), L"Service", VALUE_CHARS).value_or(L"");
      std::wstring vendor;
      std::wstring product;
      // Leaves only this device key's instances; the search goes on with the next device key.
      if (!extractField(device, vendorIdKeyText(), L"&", vendor)) break;
      const bool compositeService = service == L"usbccgp" || service == L"usbhub";
      if (!(compositeService || (!composite && service == L"USBSTOR")) ||
          !extractField(device, productIdKeyText(), L"", product))
        break;
      const LONG vid = ParseHexId(vendor);
      const LONG pid = ParseHexId(product);
      if (vid < 0 || pid < 0) break;
      vendorId = vid;
      productId = pid;
      return true;
    }
  }
  return false;
}

}  // namespace vorn
