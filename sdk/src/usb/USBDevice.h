// One attached USB device as the tree walk finds it on a hub's port.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>
#include <windows.h>

namespace vorn::usb {

// The port's connection record with room for 30 open pipes.
inline constexpr std::size_t CONNECTION_INFO_BYTES = offsetof(USB_NODE_CONNECTION_INFORMATION, PipeList) + 30 * sizeof(USB_PIPE_INFO);
static_assert(CONNECTION_INFO_BYTES == 365);

// Lives for one visit, on the walking thread; refers to the hub's open
// handle and the port's records, which the walk owns. Every query that
// reaches the device blocks for its control request.
class CUSBDevice {
 public:
  static constexpr USHORT LANGUAGE_EN_US = 0x0409;

  // `configuration` may be empty (not read).
  CUSBDevice(HANDLE hub, const std::array<BYTE, CONNECTION_INFO_BYTES>& connection,
             const std::vector<BYTE>& configuration);

  USB_DEVICE_DESCRIPTOR getDeviceDescriptor() const;
  bool getIds(USHORT& vendorId, USHORT& productId) const;
  // The raw string descriptor `index` (header included) at the start of the
  // zeroed `buffer`; false when it cannot be read or does not fit.
  bool getStringDescriptor(BYTE* buffer, DWORD size, UCHAR index, USHORT language) const;
  // String descriptor `index` decoded from its UTF-16LE bytes.
  bool getString(UCHAR index, USHORT language, std::wstring& text) const;
  // False when the device has no serial-number string.
  bool getSerialNumber(std::wstring& text, USHORT language) const;
  // The device node's description and service (empty when unknown).
  std::wstring getDeviceDescription() const;
  std::wstring getServiceName() const;
  // The first endpoint of the configuration whose number (the address
  // without its direction bit) is `number`.
  bool getEndpointDescriptor(UCHAR number, USB_ENDPOINT_DESCRIPTOR& endpoint) const;

 private:
  ULONG port() const;
  USB_CONNECTION_STATUS connectionStatus() const;
  std::wstring nodeProperty(ULONG property) const;

  HANDLE m_hub;
  const std::array<BYTE, CONNECTION_INFO_BYTES>& m_connection;
  const std::vector<BYTE>& m_configuration;
};

// GET_DESCRIPTOR of a string through the hub: up to 10 tries, then the
// answer's sanity checks. `descriptor` receives the raw descriptor.
bool getStringDescriptor(HANDLE hub, ULONG port, UCHAR index, USHORT language, std::vector<BYTE>& descriptor);

// A name query of the hub controls in its two steps: `header` bytes of
// fixed fields (a connection index first when `port` is not 0) before the
// name. Empty on failure.
std::wstring queryUsbName(HANDLE device, DWORD code, ULONG port);

// The property of the device node whose driver key is `driverKey` (case
// ignored), searched depth first from the root. True with an empty text
// when no node has the key; false when the property cannot be read.
bool propertyOfDriverKey(const std::wstring& driverKey, ULONG property, std::wstring& text);

}  // namespace vorn::usb
