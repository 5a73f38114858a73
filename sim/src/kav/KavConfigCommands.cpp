// KAV configuration commands.
#include <algorithm>

#include "FirmwareTables.h"
#include "sim/Lun.h"

namespace sim {

namespace {

constexpr std::uint32_t kConfigurationLength = 32;

// Configuration modes: a CD beside the secure deposit, a CD without deposit,
// removable only. Unless the state sets one, a drive with a CD LUN is in the
// second mode (this firmware keeps no deposit).
constexpr std::uint32_t kModeCdWithoutDeposit = 2;
constexpr std::uint32_t kModeRemovableOnly = 3;

// Word 0 the mode, bytes 5 and 6 the flags that permit configuration
// changes, word 3 the CD size in 512-byte sectors, word 4 non-zero while no
// vendor key protects the CD; the other bytes are 0.
VendorStatus getConfiguration(VendorContext& context, VendorCommand& command) {
  std::fill(command.data.begin(), command.data.end(), 0);
  const KavConfiguration& configuration = context.firmware.kavConfiguration;
  const auto cd = std::find_if(context.luns.begin(), context.luns.end(),
                               [](const Lun& lun) { return lun.kind() == LunKind::Cd; });
  const std::uint32_t lunMode = cd == context.luns.end() ? kModeRemovableOnly : kModeCdWithoutDeposit;
  putLe32(command.data, 0, configuration.mode != 0 ? configuration.mode : lunMode);
  command.data[5] = configuration.flagByte5;
  command.data[6] = configuration.flagByte6;
  if (cd != context.luns.end()) putLe32(command.data, 12, lunSectors(*cd));
  putLe32(command.data, 16, 1);
  return 0;
}

}  // namespace

void addKavConfigCommands(VendorTable& table) {
  table.add({0x360, "GetConfiguration", DataRule::in(kConfigurationLength), getConfiguration});
}

}  // namespace sim
