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

constexpr std::uint32_t kHwConfigLength = 8;
constexpr std::uint32_t kDeviceInfoLength = 12;

// Word 0 the crypto state, word 1 the hardware flags.
VendorStatus getHwConfig(VendorContext& context, VendorCommand& command) {
  putLe32(command.data, 0, context.firmware.kavCryptoState);
  putLe32(command.data, 4, context.firmware.kavHwFlags);
  return 0;
}

// Word 1 the device kind; words 0 and 2 are 0.
VendorStatus getDeviceInfo(VendorContext& context, VendorCommand& command) {
  std::fill(command.data.begin(), command.data.end(), 0);
  putLe32(command.data, 4, context.firmware.kavDeviceKind);
  return 0;
}

}  // namespace

void addKavInfoCommands(VendorTable& table) {
  table.add({0x100, "GetParams", DataRule::in(kParamsLength), getParams});
  table.add({0x114, "GetHwConfig", DataRule::in(kHwConfigLength), getHwConfig});
  table.add({0x410, "GetDeviceInfo", DataRule::in(kDeviceInfoLength), getDeviceInfo});
}

}  // namespace sim
