// KAV fixed-configuration commands: the LUNs' write protection.
#include <algorithm>

#include "FirmwareTables.h"
#include "sim/Lun.h"

namespace sim {

namespace {

constexpr std::uint32_t kFixConfigLength = 16;
constexpr std::size_t kFixConfigLuns = 2;
constexpr std::size_t kFixConfigFlagsAt = 8;
constexpr std::uint32_t kFixWriteProtected = 0x2;
// From this firmware a new protection of LUN 0 holds at once.
constexpr double kImmediateProtectionFirmware = 4.3;

// Word n + 2 the flag word of LUN n (bit 1 write protection); words 0 and 1
// are 0. Below "4.3" a protection waiting for the next attach is shown.
VendorStatus getFixConfig(VendorContext& context, VendorCommand& command) {
  std::fill(command.data.begin(), command.data.end(), 0);
  for (std::size_t i = 0; i < std::min(context.luns.size(), kFixConfigLuns); ++i) {
    bool on = context.luns[i].writeProtected();
    if (i == 0 && context.firmware.kavPendingWriteProtection) on = *context.firmware.kavPendingWriteProtection;
    putLe32(command.data, kFixConfigFlagsAt + 4 * i, on ? kFixWriteProtected : 0);
  }
  return 0;
}

// The flag words as getFixConfig gives them. LUN 0's protection holds at
// once from "4.3" (with a medium-changed unit attention), below it from the
// next attach; LUN 1's at once.
VendorStatus setFixConfig(VendorContext& context, VendorCommand& command) {
  for (std::size_t i = 0; i < std::min(context.luns.size(), kFixConfigLuns); ++i) {
    const bool on = (dataLe32(command.data, kFixConfigFlagsAt + 4 * i) & kFixWriteProtected) != 0;
    if (i == 0 && !firmwareAtLeast(context.identity, kImmediateProtectionFirmware)) {
      context.firmware.kavPendingWriteProtection = on;
      continue;
    }
    if (context.luns[i].writeProtected() == on) continue;
    protectLun(context.luns, context.firmware.domains, i, on);
    context.luns[i].raiseUnitAttention();
  }
  return 0;
}

}  // namespace

void addKavConfigCommands(VendorTable& table) {
  table.add({0x04A, "GetCurrFixConfig", DataRule::in(kFixConfigLength), getFixConfig});
  table.add({0x049, "SetKavFixConfig", DataRule::out(kFixConfigLength), setFixConfig});
}

}  // namespace sim
