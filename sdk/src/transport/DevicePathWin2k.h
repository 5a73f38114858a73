// Device paths on the NT family: volume paths "\\.\E:".
#pragma once

#include "transport/DevicePath.h"

namespace vorn {

class CDevicePathWin2k : public CDevicePath {
 public:
  using CDevicePath::CDevicePath;

  // "\\.\%c:" of the first suitable letter; 103 for a record without
  // letters or without a suitable one, 500 below 7 characters.
  STATUS getPath(const IDeviceRecord& record, wchar_t* buffer, DWORD size, int index) const override;

  // The drive root ("E:\") whose mount point in HKEY_LOCAL_MACHINE
  // "SYSTEM\MountedDevices" names the device: the first "\DosDevices\" value
  // whose data, read as wide text, contains `deviceName` without its "\??\"
  // prefix. 104 when no value matches (an empty name matches none), 500 when
  // the root does not fit in `rootSize` wide characters, 100 for a null
  // buffer. Reads the registry; any thread.
  STATUS getDriveRoot(const wchar_t* deviceName, wchar_t* root, DWORD rootSize) const;
};

}  // namespace vorn
