// The USB identity provider: the LUN, serial number, texts and USB ids of
// the drive behind a drive letter, a device path or a device record.
#pragma once

#include <memory>
#include <string>
#include <windows.h>

#include "usbinfo/USBInfo.h"

namespace vorn {

class CDeviceParams;

// One provider per process, chosen once by the platform and whether
// HKLM "SYSTEM\MountedDevices" holds values: UsbInfoProvider(). The
// providers only read the registry, SetupAPI and the configuration manager;
// they never block and may be called from any thread. A lookup that finds
// nothing leaves the answer empty (LUN 255).
class CUSBInfoParser {
 public:
  CUSBInfoParser() = default;
  CUSBInfoParser(const CUSBInfoParser&) = delete;
  CUSBInfoParser& operator=(const CUSBInfoParser&) = delete;
  virtual ~CUSBInfoParser() = default;

  virtual BYTE getLunByDriveLetter(WCHAR letter);
  // A CD-ROM device path ("...#CdRom&Ven_...#<serial>&<lun>#{...}").
  virtual void parseDevicePath(const std::wstring& path, CUSBInfo& info);
  virtual std::wstring getSerialByDevicePath(const std::wstring& path, BYTE& lun);
  // By the record's lowest drive letter.
  virtual void getInfoByParams(const CDeviceParams& record, CUSBInfo& info);
  // A removable volume's identifier: a MountedDevices text for the
  // analyzers, a volume interface path for the extractors.
  virtual void extractRemovableInfo(const std::wstring& identifier, CUSBInfo& info) = 0;
  virtual std::wstring extractRemovableInfo(const std::wstring& identifier, BYTE& lun);
  virtual bool getVidPid(const CDeviceParams& record, LONG& vendorId, LONG& productId) = 0;

 protected:
  // What the provider knows of the drive behind `letter`.
  virtual void infoOfLetter(WCHAR letter, CUSBInfo& info) = 0;
  // The record's lowest drive letter; 0 without letters.
  static WCHAR lowestLetter(const CDeviceParams& record);
};

// The platform factory's slot of the provider: an analyzer it owns, or an
// extractor singleton it refers to.
class CUSBInfoProviderSlot {
 public:
  // The provider of the platform and the registry's MountedDevices key as
  // they are now; null (a failed consistency check) below Windows 2000.
  static CUSBInfoProviderSlot* createForPlatform(DWORD platformCode, unsigned index);

  CUSBInfoParser* provider() const { return m_provider; }

 private:
  std::unique_ptr<CUSBInfoParser> m_owned;
  CUSBInfoParser* m_provider = nullptr;
};

// The process's provider, chosen at the first call; null below Windows 2000
// (a failed consistency check at each call).
CUSBInfoParser* UsbInfoProvider();

// HKLM "SYSTEM\MountedDevices" opens and holds at least one value.
bool HasMountedDevices();

}  // namespace vorn
