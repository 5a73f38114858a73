// The present device interfaces of one class, one path at a time.
#pragma once

#include <string>
#include <windows.h>

namespace vorn {

// Walks SetupAPI's set of present interfaces of its class, made at the first
// call and destroyed with the object. Not thread-safe; never blocks.
class CDeviceEnum {
 public:
  enum Kind : int {
    KIND_NONE = 0,                 // no class: a failed consistency check
    KIND_HID = 1,                  // HidD_GetHidGuid
    KIND_USB_HOST_CONTROLLER = 2,  // GUID_DEVINTERFACE_USB_HOST_CONTROLLER
  };

  explicit CDeviceEnum(int kind);
  ~CDeviceEnum();
  CDeviceEnum(const CDeviceEnum&) = delete;
  CDeviceEnum& operator=(const CDeviceEnum&) = delete;

  // The device path of the next present interface; empty at the end, or
  // when the set cannot be made (the next call tries again). An interface
  // whose detail cannot be read is skipped.
  std::wstring getNextDevice();

 private:
  HDEVINFO m_hDevInfo = INVALID_HANDLE_VALUE;
  GUID m_interfaceClass{};
  DWORD m_index = 0;
};

}  // namespace vorn
