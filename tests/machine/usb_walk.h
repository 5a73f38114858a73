// The caller's side of the USB bus: host controllers found through SetupAPI
// (or "\\.\HCD0".."\\.\HCD9"), hubs and ports walked with the hub controls,
// descriptors read from a port, as a USB tree viewer does it.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "windows.h"

namespace usbtest {

// Opens host controllers, follows each root hub through its ports and collects what is connected
// in one Walk. walkBus() starts a walk, walkController() records a controller and asks for its
// root hub's name, and walkHub() calls itself for every port whose device is a hub. The Walk
// passed by reference is the shared result, filled depth first, and a Port points back to its
// controller by index. Each function that opens a handle closes it, so a parent hub stays open
// while its children are walked. readDescriptor() stands apart: it needs an open hub handle and a
// port number from the caller.
inline HANDLE openDevice(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// A name query in its two steps; `port` 0 for the controller's queries.
inline std::optional<std::wstring> queryName(HANDLE device, DWORD code, ULONG port) {
  // A port's request starts with the port number and then the length, so the name begins at byte
  // 8; a controller's starts with the length, so there it begins at byte 4.
  const bool perPort = port != 0;
  const std::size_t header = perPort ? 2 * sizeof(ULONG) : sizeof(ULONG);
  std::vector<BYTE> bare(header + sizeof(WCHAR), 0);
  std::memcpy(bare.data(), &port, perPort ? sizeof port : 0);
  DWORD returned = 0;
  if (!DeviceIoControl(device, code, bare.data(), static_cast<DWORD>(bare.size()), bare.data(),
                       static_cast<DWORD>(bare.size()), &returned, nullptr))
    return std::nullopt;
  ULONG actual = 0;
  std::memcpy(&actual, bare.data() + header - sizeof(ULONG), sizeof actual);
  // The length is in bytes and counts the header. A per-port name of 20 characters gives 8 + 42 =
  // 50, while 10 or less leaves room for a terminator alone. That case gives an empty string,
  // which differs from the nullopt of a failed call.
  if (actual <= bare.size()) return std::wstring();
  std::vector<BYTE> full(actual, 0);
  // The second request uses a fresh buffer, so the port number has to be put in again.
  std::memcpy(full.data(), &port, perPort ? sizeof port : 0);
  if (!DeviceIoControl(device, code, full.data(), actual, full.data(), actual, &returned, nullptr)) return std::nullopt;
  return std::wstring(reinterpret_cast<const WCHAR*>(full.data() + header));
}

struct Descriptor {
  BOOL ok = FALSE;
  DWORD error = 0;
  // Counts the request header as well, so on success it is larger than bytes.size().
  DWORD returned = 0;
  std::vector<BYTE> bytes;  // after the request header
};

inline Descriptor readDescriptor(HANDLE hub, ULONG port, UCHAR type, UCHAR index, USHORT length,
                                 USHORT language = 0) {
  std::vector<BYTE> buffer(kUsbDescriptorRequestHeader + length, 0);
  USB_DESCRIPTOR_REQUEST request{};
  request.ConnectionIndex = port;
  request.SetupPacket.bmRequest = 0x80;
  request.SetupPacket.bRequest = USB_REQUEST_GET_DESCRIPTOR;
  // Type in the high byte, index in the low one: type 3 with index 2 gives 0x0302.
  request.SetupPacket.wValue = static_cast<USHORT>(type << 8 | index);
  request.SetupPacket.wIndex = language;
  request.SetupPacket.wLength = length;
  std::memcpy(buffer.data(), &request, kUsbDescriptorRequestHeader);
  Descriptor d;
  d.ok = DeviceIoControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, buffer.data(),
                         static_cast<DWORD>(buffer.size()), buffer.data(), static_cast<DWORD>(buffer.size()),
                         &d.returned, nullptr);
  // Read straight after the call, before another API call can replace the code.
  d.error = d.ok ? 0 : GetLastError();
  if (d.ok) d.bytes.assign(buffer.begin() + kUsbDescriptorRequestHeader, buffer.begin() + d.returned);
  return d;
}

// A string descriptor's text, decoded from its UTF-16LE bytes.
inline std::wstring stringText(const std::vector<BYTE>& bytes) {
  std::wstring text;
  // Starts after the length and type bytes and stops at the descriptor's own length or the end of
  // the data, whichever comes first. {6, 3, 'Q', 0, '5', 0} yields "Q5"; half a character at the
  // end is dropped, and with an empty vector bytes[0] is not read.
  for (std::size_t i = 2; i + 1 < bytes.size() && i + 1 < bytes[0]; i += 2)
    text += static_cast<WCHAR>(bytes[i] | bytes[i + 1] << 8);
  return text;
}

struct Port {
  std::wstring hub;  // the hub's name
  ULONG port = 0;
  // Index into Walk::controllers.
  std::size_t controller = 0;  // in the order walked
  // Filled up to PipeList; the pipes themselves go into `pipes`.
  USB_NODE_CONNECTION_INFORMATION info{};
  std::vector<USB_PIPE_INFO> pipes;
  std::wstring driverKey;
};

struct Walk {
  std::vector<std::wstring> controllers;  // the paths opened
  std::vector<std::pair<std::wstring, UCHAR>> hubs;  // name, number of ports
  std::vector<Port> devices;                         // connected, hubs included
};

inline void walkHub(const std::wstring& name, std::size_t controller, Walk& walk) {
  HANDLE hub = openDevice(L"\\\\.\\" + name);
  if (hub == INVALID_HANDLE_VALUE) return;
  USB_NODE_INFORMATION node{};
  DWORD returned = 0;
  if (DeviceIoControl(hub, IOCTL_USB_GET_NODE_INFORMATION, &node, sizeof node, &node, sizeof node, &returned,
                      nullptr)) {
    const UCHAR ports = node.u.HubInformation.HubDescriptor.bNumberOfPorts;
    walk.hubs.emplace_back(name, ports);
    // Ports are numbered from 1. The ULONG counter can pass 255, the largest UCHAR, so the loop
    // ends for every port count.
    for (ULONG p = 1; p <= ports; ++p) {
      // Room for thirty pipes, the same bound the copying loop below keeps to.
      std::vector<BYTE> buffer(offsetof(USB_NODE_CONNECTION_INFORMATION, PipeList) + 30 * sizeof(USB_PIPE_INFO), 0);
      std::memcpy(buffer.data(), &p, sizeof p);
      if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buffer.data(),
                           static_cast<DWORD>(buffer.size()), buffer.data(), static_cast<DWORD>(buffer.size()),
                           &returned, nullptr))
        continue;
      Port port{name, p, controller, {}, {}, {}};
      std::memcpy(&port.info, buffer.data(), offsetof(USB_NODE_CONNECTION_INFORMATION, PipeList));
      if (port.info.ConnectionStatus != DeviceConnected) continue;
      for (std::size_t i = 0; i < port.info.NumberOfOpenPipes && i < 30; ++i) {
        USB_PIPE_INFO pipe;
        // Copied bytewise, because the packed layout gives no alignment for a direct access.
        std::memcpy(&pipe, buffer.data() + offsetof(USB_NODE_CONNECTION_INFORMATION, PipeList) + i * sizeof pipe,
                    sizeof pipe);
        port.pipes.push_back(pipe);
      }
      port.driverKey = queryName(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, p).value_or(L"");
      // Recorded before descending, so a hub comes before the devices behind it.
      walk.devices.push_back(port);
      if (port.info.DeviceIsHub)
        if (auto child = queryName(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, p)) walkHub(*child, controller, walk);
    }
  }
  CloseHandle(hub);
}

inline void walkController(const std::wstring& path, Walk& walk) {
  HANDLE controller = openDevice(path);
  if (controller == INVALID_HANDLE_VALUE) return;
  walk.controllers.push_back(path);
  // A controller that gives no root hub name still stays in the list; it just adds no hubs.
  if (auto root = queryName(controller, IOCTL_USB_GET_ROOT_HUB_NAME, 0))
    walkHub(*root, walk.controllers.size() - 1, walk);
  CloseHandle(controller);
}

// The host controller interface paths SetupAPI lists.
inline std::vector<std::wstring> controllerInterfaces() {
  std::vector<std::wstring> paths;
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_HOST_CONTROLLER, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return paths;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_HOST_CONTROLLER, i, &data); ++i) {
    DWORD needed = 0;
    // Called for the size alone: without a buffer it fails, and `needed` is what counts.
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
    std::vector<BYTE> buffer(needed, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // The size of the fixed structure, not of the buffer; the call checks it to tell the
    // structure's version.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr))
      paths.emplace_back(detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

// Every controller by its interface, or by "\\.\HCDn" when none is listed.
inline Walk walkBus() {
  Walk walk;
  const auto interfaces = controllerInterfaces();
  for (const auto& path : interfaces) walkController(path, walk);
  // Depends on the listing being empty, not on whether the listed paths could be opened. All ten
  // names are tried, so a gap in the numbering does no harm.
  if (interfaces.empty())
    for (int n = 0; n < 10; ++n) walkController(L"\\\\.\\HCD" + std::to_wstring(n), walk);
  return walk;
}

// The connected non-hub device with this vendor id. (Fields of the packed
// structures go into checks as values, +field, never by reference.)
inline std::optional<Port> deviceOf(const Walk& walk, USHORT vendor) {
  for (const auto& port : walk.devices)
    if (!port.info.DeviceIsHub && port.info.DeviceDescriptor.idVendor == vendor) return port;
  return std::nullopt;
}

}  // namespace usbtest
