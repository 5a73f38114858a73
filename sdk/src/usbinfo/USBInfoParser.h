// The USB identity provider: the LUN, serial number, texts and USB ids of
// the drive behind a drive letter, a device path or a device record.
#pragma once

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

  virtual BYTE getLunByDriveLetter(WCHAR letter) = 0;
  // A CD-ROM device path ("...#CdRom&Ven_...#<serial>&<lun>#{...}").
  virtual void parseDevicePath(const std::wstring& path, CUSBInfo& info);
  virtual std::wstring getSerialByDevicePath(const std::wstring& path, BYTE& lun);
  // By the record's lowest drive letter.
  virtual void getInfoByParams(const CDeviceParams& record, CUSBInfo& info) = 0;
  // A removable volume's identifier: a MountedDevices text for the
  // analyzers, a volume interface path for the extractors.
  virtual void extractRemovableInfo(const std::wstring& identifier, CUSBInfo& info) = 0;
  virtual std::wstring extractRemovableInfo(const std::wstring& identifier, BYTE& lun);
  virtual bool getVidPid(const CDeviceParams& record, LONG& vendorId, LONG& productId) = 0;
};

// The process's provider; null below Windows 2000 (logged as a failed
// consistency check when it is first asked).
CUSBInfoParser* UsbInfoProvider();

// HKLM "SYSTEM\MountedDevices" opens and holds at least one value.
bool HasMountedDevices();

}  // namespace vorn
