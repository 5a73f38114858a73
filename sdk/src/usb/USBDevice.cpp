/*
 * Answers questions about one device from the port's connection record, the configuration bytes,
 * requests sent through the hub and the properties of its device node. Ids and endpoints come from
 * bytes already in memory. Strings go from getSerialNumber through getString and the member
 * getStringDescriptor to the free function that sends the request. Node texts take another path:
 * nodeProperty gets the driver key from the hub, and propertyOfDriverKey searches the device tree
 * for it.
 */
#include "usb/USBDevice.h"

#include <cstring>
#include <cwchar>

#include "logger/Log.h"

namespace vorn::usb {
namespace {

// The port number (4 bytes) and setup packet (8) come before up to 255 descriptor bytes: 12 + 255
// = 267.
constexpr DWORD STRING_REQUEST_BYTES = 267;
constexpr USHORT STRING_DESCRIPTOR_MAX = 255;
constexpr int STRING_TRIES = 10;
// Far above any name or property of the device tree.
constexpr DWORD MAX_NAME_BYTES = 64 * 1024;
// Each USB descriptor starts with its length byte and its type byte.
constexpr std::size_t DESCRIPTOR_HEADER = 2;

// Copies the value because fields in these packed records may be unaligned. The caller must make
// sure that sizeof(T) bytes exist at the offset.
template <class T>
T readAt(const BYTE* bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// The device node after `node` in a depth-first walk; 0 at the end.
DEVINST nextNode(DEVINST node) {
  DEVINST next = 0;
  if (CM_Get_Child(&next, node, 0) == CR_SUCCESS) return next;
  // Without a child, the next node is the nearest sibling of the node or of an ancestor. Climbing
  // past the root makes CM_Get_Parent fail, which ends the walk.
  for (DEVINST at = node;;) {
    if (CM_Get_Sibling(&next, at, 0) == CR_SUCCESS) return next;
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, at, 0) != CR_SUCCESS) return 0;
    at = parent;
  }
}

bool readNodeProperty(DEVINST node, ULONG property, std::wstring& text) {
  ULONG bytes = 0;
  // This call just asks for the size; its return code is not needed, as `bytes` stays 0 when there
  // is no property.
  CM_Get_DevNode_Registry_PropertyW(node, property, nullptr, nullptr, &bytes, 0);
  if (bytes == 0 || bytes > MAX_NAME_BYTES) return false;
  // The extra zeroed character guarantees an end: 10 bytes of text get a buffer of 6 characters.
  // If the property has grown since the first call, the second one fails.
  std::vector<WCHAR> buffer(bytes / sizeof(WCHAR) + 1, 0);
  if (CM_Get_DevNode_Registry_PropertyW(node, property, nullptr, buffer.data(), &bytes, 0) != CR_SUCCESS) return false;
  text.assign(buffer.data(), wcsnlen(buffer.data(), buffer.size()));
  return true;
}

}  // namespace

bool getStringDescriptor(HANDLE hub, ULONG port, UCHAR index, USHORT language, std::vector<BYTE>& descriptor) {
  std::array<BYTE, STRING_REQUEST_BYTES> buffer{};
  USB_DESCRIPTOR_REQUEST request{};
  request.ConnectionIndex = port;
  request.SetupPacket.bmRequest = 0x80;
  request.SetupPacket.bRequest = USB_REQUEST_GET_DESCRIPTOR;
  // The type goes in the high byte and the index in the low: string 4 gives 0x0304.
  request.SetupPacket.wValue = static_cast<USHORT>(USB_STRING_DESCRIPTOR_TYPE << 8 | index);
  request.SetupPacket.wIndex = language;
  request.SetupPacket.wLength = STRING_DESCRIPTOR_MAX;
  DWORD returned = 0;
  BOOL ok = FALSE;
  for (int attempt = 1; attempt <= STRING_TRIES && !ok; ++attempt) {
    // Written anew for each try, because the same buffer takes the output and a failed call may
    // have changed it.
    std::memcpy(buffer.data(), &request, kUsbDescriptorRequestHeader);
    ok = DeviceIoControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, buffer.data(), STRING_REQUEST_BYTES,
                         buffer.data(), STRING_REQUEST_BYTES, &returned, nullptr);
    if (!ok)
      VORN_LOG(LOG_DEBUG,
               "CUSBDevice::getStringDescriptor(index == %d) --- DeviceIoControl command failed for the %d time",
               index, attempt);
  }
  const BYTE* data = buffer.data() + kUsbDescriptorRequestHeader;
  // The transfer must hold exactly the length the descriptor states. Eight characters make data[0]
  // 2 + 16 = 18, so `returned` must be 18 plus the request header. A length of 2 passes as an
  // empty string. A reply that fails here is not requested again.
  const bool sane = ok && returned >= kUsbDescriptorRequestHeader + DESCRIPTOR_HEADER && returned <= STRING_REQUEST_BYTES &&
                    data[1] == USB_STRING_DESCRIPTOR_TYPE && returned == data[0] + kUsbDescriptorRequestHeader &&
                    data[0] % 2 == 0;
  if (!sane) {
    VORN_LOG(LOG_DEBUG, "CUSBDevice::getStringDescriptor() --- failed on sanity checks, return false");
    return false;
  }
  descriptor.assign(data, data + data[0]);
  return true;
}

// The first call has room for one character and serves to learn the full size; the second fetches
// the name. With a port the fields are index and length, 8 bytes; without one, just the length, 4
// bytes.
std::wstring queryUsbName(HANDLE device, DWORD code, ULONG port) {
  const std::size_t header = port != 0 ? 2 * sizeof(ULONG) : sizeof(ULONG);
  const std::size_t bare = header + sizeof(WCHAR);
  std::vector<BYTE> buffer(bare, 0);
  if (port != 0) std::memcpy(buffer.data(), &port, sizeof port);
  DWORD returned = 0;
  if (!DeviceIoControl(device, code, buffer.data(), static_cast<DWORD>(bare), buffer.data(), static_cast<DWORD>(bare),
                       &returned, nullptr) ||
      returned < header)
    return {};
  // The length field is the last ULONG before the name and counts the whole structure, fixed
  // fields included.
  const auto actual = readAt<ULONG>(buffer.data(), header - sizeof(ULONG));
  // No more than the bare size means an empty name. The upper limit keeps a wrong length from
  // causing a huge allocation.
  if (actual <= bare || actual > MAX_NAME_BYTES) return {};
  buffer.assign(actual, 0);
  // assign() has zeroed the buffer, so the port must be put back before the second call.
  if (port != 0) std::memcpy(buffer.data(), &port, sizeof port);
  if (!DeviceIoControl(device, code, buffer.data(), actual, buffer.data(), actual, &returned, nullptr) ||
      returned <= header || returned > actual)
    return {};
  const auto* name = reinterpret_cast<const WCHAR*>(buffer.data() + header);
  // The search for the terminator is bounded by the bytes returned, so a name without one cannot
  // be read past its end.
  return std::wstring(name, wcsnlen(name, (returned - header) / sizeof(WCHAR)));
}

// Reads the driver key of node after node, so a call can cost a pass over the whole tree. The
// first match decides the result, and a root that cannot be located counts as no match.
bool propertyOfDriverKey(const std::wstring& driverKey, ULONG property, std::wstring& text) {
  text.clear();
  DEVINST node = 0;
  if (CM_Locate_DevNodeW(&node, nullptr, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return true;
  for (; node != 0; node = nextNode(node)) {
    std::wstring key;
    if (!readNodeProperty(node, CM_DRP_DRIVER, key) || _wcsicmp(key.c_str(), driverKey.c_str()) != 0) continue;
    return readNodeProperty(node, property, text);
  }
  return true;
}

CUSBDevice::CUSBDevice(HANDLE hub, const std::array<BYTE, CONNECTION_INFO_BYTES>& connection,
                       const std::vector<BYTE>& configuration)
    : m_hub(hub), m_connection(connection), m_configuration(configuration) {}

ULONG CUSBDevice::port() const { return readAt<ULONG>(m_connection.data(), offsetof(USB_NODE_CONNECTION_INFORMATION, ConnectionIndex)); }

USB_CONNECTION_STATUS CUSBDevice::connectionStatus() const {
  return readAt<USB_CONNECTION_STATUS>(m_connection.data(), offsetof(USB_NODE_CONNECTION_INFORMATION, ConnectionStatus));
}

USB_DEVICE_DESCRIPTOR CUSBDevice::getDeviceDescriptor() const {
  return readAt<USB_DEVICE_DESCRIPTOR>(m_connection.data(), offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceDescriptor));
}

bool CUSBDevice::getIds(USHORT& vendorId, USHORT& productId) const {
  const USB_DEVICE_DESCRIPTOR device = getDeviceDescriptor();
  // A zero length means the record carries no descriptor; the outputs are then left as they were.
  if (device.bLength == 0) {
    VORN_LOG(LOG_DEBUG, "CUSBDevice::getIds() --- %s", L"no device descriptor");
    return false;
  }
  vendorId = device.idVendor;
  productId = device.idProduct;
  return true;
}

bool CUSBDevice::getStringDescriptor(BYTE* buffer, DWORD size, UCHAR index, USHORT language) const {
  std::vector<BYTE> descriptor;
  if (!usb::getStringDescriptor(m_hub, port(), index, language, descriptor)) return false;
  std::memset(buffer, 0, size);
  // The descriptor must be shorter than the buffer, which leaves at least one zero byte behind it.
  // getString's 256 bytes hold the longest accepted descriptor, 254 bytes.
  if (descriptor.size() >= size) return false;
  std::memcpy(buffer, descriptor.data(), descriptor.size());
  return true;
}

bool CUSBDevice::getString(UCHAR index, USHORT language, std::wstring& text) const {
  std::array<BYTE, STRING_DESCRIPTOR_MAX + 1> buffer{};
  if (!getStringDescriptor(buffer.data(), static_cast<DWORD>(buffer.size()), index, language)) return false;
  text.clear();
  // Joins two bytes per character, low byte first. A length byte of 6 gives characters at offsets
  // 2 and 4.
  for (std::size_t i = DESCRIPTOR_HEADER; i + 1 < buffer[0]; i += 2)
    text += static_cast<WCHAR>(buffer[i] | buffer[i + 1] << 8);
  return true;
}

bool CUSBDevice::getSerialNumber(std::wstring& text, USHORT language) const {
  const UCHAR index = getDeviceDescriptor().iSerialNumber;
  // Index 0 in a device descriptor means that there is no such string.
  return index != 0 && getString(index, language, text);
}

// Nothing is cached: each call queries the hub and searches the tree again.
std::wstring CUSBDevice::nodeProperty(ULONG property) const {
  if (connectionStatus() == NoDeviceConnected) return {};
  const std::wstring key = queryUsbName(m_hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, port());
  std::wstring text;
  if (key.empty() || !propertyOfDriverKey(key, property, text)) return {};
  return text;
}

std::wstring CUSBDevice::getDeviceDescription() const { return nodeProperty(CM_DRP_DEVICEDESC); }

std::wstring CUSBDevice::getServiceName() const { return nodeProperty(CM_DRP_SERVICE); }

bool CUSBDevice::getEndpointDescriptor(UCHAR number, USB_ENDPOINT_DESCRIPTOR& endpoint) const {
  const std::size_t size = m_configuration.size();
  // Steps from descriptor to descriptor by their length bytes: a configuration (9), an interface
  // (9) and an endpoint (7) start at 0, 9 and 18. An empty configuration ends at once with false.
  for (std::size_t offset = 0; offset + DESCRIPTOR_HEADER <= size;) {
    const BYTE length = m_configuration[offset];
    // A length of 0 would keep the loop in place forever, and one reaching past the end would lead
    // to reads outside the vector.
    if (length < DESCRIPTOR_HEADER || offset + length > size) return false;
    if (m_configuration[offset + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= sizeof endpoint &&
        (m_configuration[offset + 2] & 0x7F) == number) {
      std::memcpy(&endpoint, m_configuration.data() + offset, sizeof endpoint);
      return true;
    }
    offset += length;
  }
  return false;
}

}  // namespace vorn::usb
