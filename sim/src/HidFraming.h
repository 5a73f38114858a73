// The HID framing of vendor commands: the command block and the reports the
// drive sends back (layout in sim/HidSide.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/HidSide.h"
#include "sim/VendorCommand.h"

namespace sim {

struct HidCommandBlock {
  VendorCommand command;  // its data phase left empty
  std::uint32_t dataLength = 0;
  std::uint32_t reportCount = 0;
};

// The block at the start of a command report's payload; none when the
// payload does not carry one.
std::optional<HidCommandBlock> parseHidCommandBlock(std::span<const std::uint8_t> payload);

// An input report with `payload` (at most 62 bytes) after the report id, zero-padded.
std::vector<std::uint8_t> hidReport(std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> hidStatusReport(std::uint16_t code, VendorStatus status, std::uint32_t transferred);

}  // namespace sim
