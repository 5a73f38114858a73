/*
 * Builds the event with which a vendor command takes the drive off the bus: the handler reads
 * three little-endian words and leaves the event in the context, for the caller to act on.
 */
#include <algorithm>

#include "FirmwareTables.h"

namespace sim {

namespace {

// How long the drive takes to come back on the bus.
constexpr std::uint32_t kReattachMs = 500;

}  // namespace

std::uint32_t dataLe32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

DetachEvent leaveTheBus(std::uint16_t code, std::uint32_t delayMs, std::uint32_t longestMs) {
  DetachEvent event;
  event.cause = DetachCause::Command;
  event.code = code;
  event.delayMs = delayMs;
  // Zero picks the default absence; otherwise the shorter wins: 200 gives 200, 3000 gives 500.
  event.absentMs = longestMs == 0 ? kReattachMs : std::min(longestMs, kReattachMs);
  return event;
}

VendorStatus detachAttach(VendorContext& context, VendorCommand& command) {
  DetachEvent event = leaveTheBus(command.code, dataLe32(command.data, 0), dataLe32(command.data, 4));
  event.flag = dataLe32(command.data, 8);
  context.detach = event;
  return 0;
}

}  // namespace sim
