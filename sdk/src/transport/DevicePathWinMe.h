// Device paths on Windows Me: the drive's six-digit ASPI address, which the
// Windows Me connect event stores in the device record.
#pragma once

#include "transport/DevicePath.h"

namespace vorn {

class CDevicePathWinMe : public CDevicePath {
 public:
  using CDevicePath::CDevicePath;

  // Writes nothing and answers 0: the record keeps the address it was given.
  STATUS getPath(const IDeviceRecord& record, wchar_t* buffer, DWORD size, int index) const override;
};

}  // namespace vorn
