/*
 * Finds the attached USB devices by asking each host controller for its root hub and then each hub
 * for its ports. Visit opens the controllers one after another; walkController gets the root hub's
 * name, and walkHub and walkPorts call each other for every hub below. A device that is not a hub
 * goes to the visitor as a CUSBDevice, which borrows the open hub handle and the port's two
 * records for that one call. The visitor's stop flag is shared by all levels and is tested before
 * each controller and port, so a stop deep in the tree unwinds the whole walk.
 */
#include "usb/DeviceTreeVisit.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "os/DeviceEnum.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "usb/USBDevice.h"

namespace vorn::usb {
namespace {

constexpr int LEGACY_CONTROLLERS = 10;
// The first request asks for this much, enough to learn wTotalLength.
constexpr USHORT CONFIGURATION_HEADER = sizeof(USB_CONFIGURATION_DESCRIPTOR);

// A handle closed when it goes.
class CUsbHandle {
 public:
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, so isOpen compares with that
  // value and the destructor closes nothing after a failed open.
  explicit CUsbHandle(const std::wstring& path)
      : m_handle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~CUsbHandle() {
    if (isOpen()) CloseHandle(m_handle);
  }
  // A copy would close the same handle a second time.
  CUsbHandle(const CUsbHandle&) = delete;
  CUsbHandle& operator=(const CUsbHandle&) = delete;
  bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

// GET_DESCRIPTOR of the configuration: the answer must hold exactly `length`
// bytes after the request.
bool readConfiguration(HANDLE hub, ULONG port, USHORT length, std::vector<BYTE>& configuration) {
  // One buffer serves as input and output: the request fields stay in front and the descriptor
  // bytes follow them.
  std::vector<BYTE> buffer(kUsbDescriptorRequestHeader + length, 0);
  USB_DESCRIPTOR_REQUEST request{};
  request.ConnectionIndex = port;
  // 0x80 marks a standard request to the device whose data travels to the host.
  request.SetupPacket.bmRequest = 0x80;
  request.SetupPacket.bRequest = USB_REQUEST_GET_DESCRIPTOR;
  // The descriptor type belongs in the high byte and the configuration index, here 0, in the low
  // one: 2 << 8 gives 0x0200.
  request.SetupPacket.wValue = USB_CONFIGURATION_DESCRIPTOR_TYPE << 8;
  request.SetupPacket.wLength = length;
  std::memcpy(buffer.data(), &request, kUsbDescriptorRequestHeader);
  DWORD returned = 0;
  if (!DeviceIoControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, buffer.data(),
                       static_cast<DWORD>(buffer.size()), buffer.data(), static_cast<DWORD>(buffer.size()), &returned,
                       nullptr) ||
      returned != buffer.size())
    return false;
  configuration.assign(buffer.begin() + kUsbDescriptorRequestHeader, buffer.end());
  return true;
}

// Reads in two steps, because the full length stands inside the descriptor. With wTotalLength 32,
// the first request fetches 9 bytes and the second all 32. A total below 9 leaves just the header,
// and a failed request gives an empty vector.
std::vector<BYTE> configurationOf(HANDLE hub, ULONG port) {
  std::vector<BYTE> configuration;
  if (!readConfiguration(hub, port, CONFIGURATION_HEADER, configuration)) return {};
  USHORT total = 0;
  std::memcpy(&total, configuration.data() + offsetof(USB_CONFIGURATION_DESCRIPTOR, wTotalLength), sizeof total);
  if (total > CONFIGURATION_HEADER - 1 && !readConfiguration(hub, port, total, configuration)) return {};
  return configuration;
}

class CTreeWalk {
 public:
  // The visitor is held by reference and must outlive the walk.
  explicit CTreeWalk(CDeviceTreeVisit::CVisitor& visitor) : m_visitor(visitor) {}

  // True when every step succeeded.
  bool walkController(const std::wstring& path) {
    const CUsbHandle controller(path);
    if (!controller.isOpen()) return false;
    const std::wstring driverKey = queryUsbName(controller.get(), IOCTL_GET_HCD_DRIVERKEY_NAME, 0);
    // The description text is not used further; the query rejects a controller whose node has no
    // readable description. A driver key that no node carries still passes, as propertyOfDriverKey
    // returns true for it.
    std::wstring description;
    if (driverKey.empty() || !propertyOfDriverKey(driverKey, CM_DRP_DEVICEDESC, description)) return false;
    const std::wstring rootHub = queryUsbName(controller.get(), IOCTL_USB_GET_ROOT_HUB_NAME, 0);
    return !rootHub.empty() && walkHub(rootHub);
  }

 private:
  // Whether the hub's node information was read; false also when a hub
  // below it could not be walked.
  bool walkHub(const std::wstring& name) {
    // The hub queries return the bare device name, so the prefix is needed to open it.
    const CUsbHandle hub(L"\\\\.\\" + name);
    if (!hub.isOpen()) return false;
    USB_NODE_INFORMATION node{};
    DWORD returned = 0;
    if (!DeviceIoControl(hub.get(), IOCTL_USB_GET_NODE_INFORMATION, &node, sizeof node, &node, sizeof node, &returned,
                         nullptr))
      return false;
    return walkPorts(hub.get(), node.u.HubInformation.HubDescriptor.bNumberOfPorts);
  }

  // False when a hub below could not be walked; a visitor that has its
  // answer skips the remaining ports.
  bool walkPorts(HANDLE hub, UCHAR ports) {
    // The counter is a ULONG because its four bytes are copied as the request's connection index,
    // and because a UCHAR would wrap at 255 ports and never end the loop.
    for (ULONG port = 1; port <= ports && !m_visitor.isStopped(); ++port) {
      std::array<BYTE, CONNECTION_INFO_BYTES> connection{};
      std::memcpy(connection.data(), &port, sizeof port);
      DWORD returned = 0;
      // A port that cannot be queried is skipped and does not make the walk fail.
      if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, connection.data(), CONNECTION_INFO_BYTES,
                           connection.data(), CONNECTION_INFO_BYTES, &returned, nullptr))
        continue;
      USB_CONNECTION_STATUS status{};
      std::memcpy(&status, connection.data() + offsetof(USB_NODE_CONNECTION_INFORMATION, ConnectionStatus), sizeof status);
      if (status != DeviceConnected) continue;
      // An empty result is no reason to skip the device; the visitor then just finds no endpoints.
      const std::vector<BYTE> configuration = configurationOf(hub, port);
      if (connection[offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceIsHub)]) {
        const std::wstring name = queryUsbName(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, port);
        if (name.empty() || !walkHub(name)) return false;
        continue;
      }
      // This ends the current hub alone. Hubs above go on with their next port unless the visitor
      // has also called stop().
      if (m_visitor.visit(CUSBDevice(hub, connection, configuration))) return true;
    }
    return true;
  }

  CDeviceTreeVisit::CVisitor& m_visitor;
};

}  // namespace

bool CDeviceTreeVisit::Visit(CVisitor& visitor) {
  CTreeWalk walk(visitor);
  bool walked = false;
  bool anyController = false;
  CDeviceEnum controllers(CDeviceEnum::KIND_USB_HOST_CONTROLLER);
  for (std::wstring path = controllers.getNextDevice(); !path.empty() && !visitor.isStopped();
       path = controllers.getNextDevice()) {
    anyController = true;
    // The walk stands left of || so that it runs even after an earlier controller has succeeded.
    walked = walk.walkController(path) || walked;
  }
  const DWORD platformCode = TSimpleSingleton<CPlatformFactory, 1>::instance().getPlatformCode();
  // The numbered names HCD0 to HCD9 are tried when the enumeration listed no controller, and on
  // PLATFORM_WIN2K_SP4 also after one that did.
  if (!visitor.isStopped() && (!anyController || platformCode == PLATFORM_WIN2K_SP4)) {
    for (int i = 0; i < LEGACY_CONTROLLERS && !visitor.isStopped(); ++i)
      walked = walk.walkController(L"\\\\.\\HCD" + std::to_wstring(i)) || walked;
  }
  // One controller walked in full is enough for true. A visitor already stopped on entry also gets
  // true, though no controller is opened.
  return walked || visitor.isStopped();
}

}  // namespace vorn::usb
