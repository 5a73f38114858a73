// The ways a command reaches a drive.
#pragma once

#include <cstdint>

namespace sim {

// Usb: control requests on the default pipe (descriptor reads).
enum class Transport : std::uint8_t { Scsi, Hid, Usb };

}  // namespace sim
