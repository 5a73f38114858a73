// Reading a configuration descriptor as the hub driver does.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "win/Usb.h"

namespace platform {

// The endpoint descriptors of a configuration descriptor, in order. The walk
// follows bLength and stops at a length of 0, one past wTotalLength or one
// past the bytes given.
std::vector<USB_ENDPOINT_DESCRIPTOR> usbEndpoints(std::span<const std::uint8_t> configuration);

}  // namespace platform
