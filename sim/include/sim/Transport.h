// The ways a command reaches a drive.
#pragma once

#include <cstdint>

namespace sim {

enum class Transport : std::uint8_t { Scsi, Hid };

}  // namespace sim
