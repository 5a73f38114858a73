#include <algorithm>

#include "FirmwareTables.h"

namespace sim {

namespace {

// How long the drive takes to come back on the bus.
constexpr std::uint32_t kReattachMs = 500;

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

VendorStatus detachAttach(VendorContext& context, VendorCommand& command) {
  const std::uint32_t longest = le32(command.data, 4);
  DetachEvent event;
  event.cause = DetachCause::Command;
  event.code = command.code;
  event.delayMs = le32(command.data, 0);
  event.absentMs = longest == 0 ? kReattachMs : std::min(longest, kReattachMs);
  event.flag = le32(command.data, 8);
  context.detach = event;
  return 0;
}

}  // namespace sim
