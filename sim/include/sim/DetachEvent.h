// A drive leaving the bus: after a detach-attach command, a fault, the
// host's CD eject (which the older family answers by re-enumerating), or a
// call of Drive::detach().
#pragma once

#include <cstdint>

namespace sim {

enum class DetachCause : std::uint8_t { Command, Fault, Eject, Host };

struct DetachEvent {
  DetachCause cause = DetachCause::Host;
  std::uint16_t code = 0;       // the vendor command that caused it, if any
  std::uint32_t delayMs = 0;    // machine ms after the command before the drive is gone from the bus
  std::uint32_t absentMs = 0;   // machine ms it stays away before it comes back; 0 = until attach()
  std::uint32_t flag = 0;       // the detach-attach command's flag word
};

}  // namespace sim
