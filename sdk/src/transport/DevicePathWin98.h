// Device paths on Windows 98: the older drive family's driver device
// "\\.\<symbolic name>", found through the configuration manager's registry.
#pragma once

#include "transport/DevicePath.h"

namespace vorn {

class CDevicePathWin98 : public CDevicePath {
 public:
  using CDevicePath::CDevicePath;

  // For the first suitable letter: the storage device ("ESDI\" or "SCSI\"
  // hardware key) under HKEY_DYN_DATA "Config Manager\Enum" whose current
  // drive letter it is, and the symbolic name recorded for its USB device.
  // 103 without letters, without a suitable one or without registry
  // entries; 500 below 128 characters or when the path does not fit.
  STATUS getPath(const IDeviceRecord& record, wchar_t* buffer, DWORD size, int index) const override;
};

}  // namespace vorn
