/*
 * Chooses the process's USB identity provider and holds the lookups that the providers share. The
 * platform code selects the Vista or the earlier variant, and the MountedDevices key selects
 * registry or SetupAPI. The shared methods turn a letter, path or record into a call of the
 * provider's own infoOfLetter or extractRemovableInfo, and some hand back just the serial number
 * and LUN.
 */
#include "usbinfo/USBInfoParser.h"

#include <bit>
#include <memory>

#include "core/DeviceParams.h"

#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "usbinfo/RegistryAnalizerImplVista.h"
#include "usbinfo/USBInfoExtractorVista.h"
#include "usbinfo/USBInfoText.h"

namespace vorn {


CUSBInfoProviderSlot* CUSBInfoProviderSlot::createForPlatform(DWORD platformCode, unsigned) {
  if (platformCode < PLATFORM_WIN2K) {
    kav_assert(!"OS not supported");
    return nullptr;
  }
  auto* slot = new CUSBInfoProviderSlot;
  const bool vista = platformCode >= PLATFORM_VISTA;
  if (HasMountedDevices()) {
    slot->m_owned = vista ? std::make_unique<CRegistryAnalizerImplVista>() : std::make_unique<CRegistryAnalizerImpl>();
    slot->m_provider = slot->m_owned.get();
  } else {
    // The singletons are only referred to: m_owned stays empty, so destroying the slot does not
    // delete them.
    slot->m_provider =
        vista ? static_cast<CUSBInfoParser*>(&CUSBInfoExtractorVista::instance()) : &CUSBInfoExtractor::instance();
  }
  return slot;
}

// Anything but a CD-ROM path with a "{...}" part leaves the answer reset, which callers see as an
// empty serial number and LUN 255.
void CUSBInfoParser::parseDevicePath(const std::wstring& path, CUSBInfo& info) {
  info.reset();
  const std::wstring upper = UpperText(path);
  if (upper.find(L"#CDROM") == std::wstring::npos || upper.find(L'{') == std::wstring::npos) return;
  ParseStoragePath(path, upper, info);
}

BYTE CUSBInfoParser::getLunByDriveLetter(WCHAR letter) {
  CUSBInfo info;
  infoOfLetter(letter, info);
  return info.lun;
}

void CUSBInfoParser::getInfoByParams(const CDeviceParams& record, CUSBInfo& info) {
  info.reset();
  if (const WCHAR letter = lowestLetter(record)) infoOfLetter(letter, info);
}

WCHAR CUSBInfoParser::lowestLetter(const CDeviceParams& record) {
  const DWORD letters = record.getDriveLetters();
  // Bit 0 is A, so the mask 0x18 (D and E) has three trailing zeros and gives D. Zero is tested
  // first because its count of 32 would yield a lower-case "a".
  return letters ? static_cast<WCHAR>(L'A' + std::countr_zero(letters)) : 0;
}

std::wstring CUSBInfoParser::getSerialByDevicePath(const std::wstring& path, BYTE& lun) {
  CUSBInfo info;
  parseDevicePath(path, info);
  lun = info.lun;
  return info.serialNumber;
}

std::wstring CUSBInfoParser::extractRemovableInfo(const std::wstring& identifier, BYTE& lun) {
  CUSBInfo info;
  extractRemovableInfo(identifier, info);
  lun = info.lun;
  return info.serialNumber;
}

CUSBInfoParser* UsbInfoProvider() {
  CUSBInfoProviderSlot* slot = TSimpleSingleton<CPlatformFactory, 1>::instance().getSlot<CUSBInfoProviderSlot>();
  return slot ? slot->provider() : nullptr;
}

bool HasMountedDevices() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\MountedDevices", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // Only values are counted, so a key that exists but is empty selects the SetupAPI providers,
  // just like one that does not open.
  DWORD values = 0;
  const bool any = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                    nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                   values > 0;
  RegCloseKey(key);
  return any;
}

}  // namespace vorn
