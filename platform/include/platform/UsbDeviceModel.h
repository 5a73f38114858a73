// The USB side of a pluggable device: its descriptors and its default
// control pipe, as the host's hub driver reaches them. A simulated drive
// implements it (sim/UsbSide.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

struct UsbSetupPacket {
  std::uint8_t bmRequestType = 0x80;
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  std::uint16_t wLength = 0;
};

enum class UsbTransferStatus : std::uint8_t { Done, Stall, NoDevice };

// Thread-safe; calls may come from several threads at once and must not
// block on the machine.
class UsbDeviceModel {
 public:
  virtual ~UsbDeviceModel() = default;

  // What the hub driver read at enumeration (asked at every plug, not a
  // request of the host): the 18-byte device descriptor and the whole
  // current configuration descriptor.
  virtual std::vector<std::uint8_t> deviceDescriptor() const = 0;
  virtual std::vector<std::uint8_t> configurationDescriptor() const = 0;
  // The current configuration has the HID interface (interface 1) beside
  // the storage interface (0).
  virtual bool composite() const = 0;

  // A control transfer from the device to the host: at most `data.size()`
  // (the request's wLength) bytes, `transferred` set to the bytes moved.
  virtual UsbTransferStatus controlIn(const UsbSetupPacket& setup, std::span<std::uint8_t> data,
                                      std::size_t& transferred) = 0;
};

}  // namespace platform
