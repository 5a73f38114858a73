/*
 * Lists present device interfaces through SetupAPI. The constructor picks the class GUID; the
 * first getNextDevice() makes the set, and each call resumes at m_index and returns the next
 * readable path. The destructor frees the set if one was made.
 */
#include "os/DeviceEnum.h"

#include <cstddef>
#include <cwchar>
#include <vector>
#include <win/Hid.h>
#include <win/Usb.h>

#include "logger/Log.h"

namespace vorn {
namespace {

// Far above any interface path.
constexpr DWORD MAX_DETAIL_BYTES = 64 * 1024;

}  // namespace

CDeviceEnum::CDeviceEnum(int kind) {
  switch (kind) {
    case KIND_HID: HidD_GetHidGuid(&m_interfaceClass); break;
    case KIND_USB_HOST_CONTROLLER: m_interfaceClass = GUID_DEVINTERFACE_USB_HOST_CONTROLLER; break;
    default: kav_assert(false); break;
  }
}

CDeviceEnum::~CDeviceEnum() {
  if (m_hDevInfo != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(m_hDevInfo);
}

std::wstring CDeviceEnum::getNextDevice() {
  if (m_hDevInfo == INVALID_HANDLE_VALUE) {
    m_hDevInfo = SetupDiGetClassDevsW(&m_interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (m_hDevInfo == INVALID_HANDLE_VALUE) {
      VORN_LOG(LOG_TRACE, "CDeviceEnum: error extracting Device handle\n");
      return {};
    }
  }
  constexpr DWORD pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
  for (;;) {
    // Advanced before anything can fail, so a skipped interface is not tried again by the loop or
    // by a later call.
    const DWORD index = m_index++;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(m_hDevInfo, nullptr, &m_interfaceClass, index, &data)) return {};
    DWORD size = 0;
    // This call is expected to fail: without a buffer it only reports the bytes needed.
    SetupDiGetDeviceInterfaceDetailW(m_hDevInfo, &data, nullptr, 0, &size, nullptr);
    if (size <= pathOffset || size > MAX_DETAIL_BYTES) {
      VORN_LOG(LOG_TRACE, "CDeviceEnum::getNextDevice got size error on device indexed %d - size error\n", index);
      continue;
    }
    std::vector<BYTE> buffer(size, 0);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
    // SetupAPI expects the size of the fixed structure here, not of the whole buffer.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(m_hDevInfo, &data, detail, size, nullptr, nullptr)) {
      VORN_LOG(LOG_TRACE, "CDeviceEnum::getNextDevice unable to extract details for interface on device with index %d\n",
               index);
      continue;
    }
    // The search for the terminator stops at the buffer's end: size 104 with the path at offset 4
    // allows 50 characters.
    return std::wstring(detail->DevicePath, wcsnlen(detail->DevicePath, (size - pathOffset) / sizeof(WCHAR)));
  }
}

}  // namespace vorn
