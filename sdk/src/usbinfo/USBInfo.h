// What the USB identity providers know of a drive behind a letter or path.
#pragma once

#include <string>
#include <windows.h>

namespace vorn {

struct CUSBInfo {
  static constexpr BYTE LUN_UNKNOWN = 255;

  BYTE lun = LUN_UNKNOWN;
  std::wstring serialNumber;
  std::wstring vendor;
  std::wstring product;
  std::wstring revision;
  std::wstring interfaceData;

  void reset() { *this = CUSBInfo(); }
};

}  // namespace vorn
