// One vendor command as the firmware sees it, whatever carried it (a SCSI
// vendor block or HID reports).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace sim {

// The SDK's direction byte: 0 host to device, 1 device to host, 2 none.
enum class DataDirection : std::uint8_t { Out = 0, In = 1, None = 2 };

// Q5 commands carry 9 parameter bytes, KAV commands 7 (the last two stay 0).
inline constexpr std::size_t kQ5ParamCount = 9;
inline constexpr std::size_t kKavParamCount = 7;

// A vendor command's status: 0 = success, otherwise the firmware's error bits
// for the command (or a refusal word, see VendorTable.h).
using VendorStatus = std::uint16_t;

struct VendorCommand {
  std::uint16_t code = 0;
  std::array<std::uint8_t, kQ5ParamCount> params{};
  DataDirection direction = DataDirection::None;
  // The data phase: read by handlers of out commands, filled by handlers of
  // in commands. Empty means no data phase.
  std::span<std::uint8_t> data;
};

}  // namespace sim
