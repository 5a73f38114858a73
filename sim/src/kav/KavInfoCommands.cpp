// KAV device information commands.
#include <algorithm>

#include "FirmwareTables.h"

namespace sim {

namespace {

constexpr std::uint32_t kParamsLength = 40;
constexpr std::size_t kSerialOffset = 24;
constexpr std::size_t kSerialLength = 16;

// Bytes 24-39: the serial number's first 16 characters, zero-padded; the rest
// zero.
VendorStatus getParams(VendorContext& context, VendorCommand& command) {
  std::fill(command.data.begin(), command.data.end(), 0);
  const std::string& serial = context.identity.serial;
  std::copy_n(serial.begin(), std::min(serial.size(), kSerialLength), command.data.begin() + kSerialOffset);
  return 0;
}

}  // namespace

void addKavInfoCommands(VendorTable& table) {
  table.add({0x100, "GetParams", DataRule::in(kParamsLength), getParams});
}

}  // namespace sim
