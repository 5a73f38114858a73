// KAV configuration modes and the sizes they take: GetConfiguration,
// SetConfiguration, the device geometry and the rounding of deposit and CD
// sizes.
#include <algorithm>

#include "FirmwareTables.h"
#include "KavAreas.h"

namespace sim {

namespace {

constexpr std::uint32_t kConfigurationLength = 32;
constexpr std::uint32_t kSetConfigurationLength = 8;
constexpr std::uint32_t kGeometryLength = 28;
constexpr std::uint32_t kValidDepositLength = 4;
constexpr std::uint32_t kValidCdLength = 8;
constexpr std::uint8_t kRoundUp = 1;

constexpr VendorStatus kStatusBadMode = 1;
constexpr VendorStatus kStatusNotPermitted = 2;
constexpr VendorStatus kStatusBadCdSize = 4;
constexpr VendorStatus kStatusLoggedIn = 8;
constexpr VendorStatus kStatusNoUnit = 1;

std::uint64_t roundUp(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit * unit; }

std::uint32_t cdUnit(const FirmwareState& firmware) {
  return std::max(firmware.kavSizing.cdUnit, kKavSectorsPerCdBlock);
}

// The largest deposit: the removable flash less one unit, in whole units.
std::uint32_t largestDeposit(const VendorContext& context) {
  const std::uint32_t unit = context.firmware.depositUnit;
  const std::uint32_t removable = kavRemovableSectors(context.firmware, context.flashSectors);
  return unit == 0 || removable < unit ? 0 : (removable - unit) / unit * unit;
}

// Word 0 the mode, bytes 5 and 6 the flags that permit configuration
// changes, word 2 the crypto state (GetHwConfig's), word 3 the CD size in
// 512-byte sectors, word 4 0 under a vendor key (else 1), words 5 and 6 the
// PCs paired and the most the drive pairs, word 7 the legacy rounding shift.
VendorStatus getConfiguration(VendorContext& context, VendorCommand& command) {
  std::fill(command.data.begin(), command.data.end(), 0);
  const FirmwareState& firmware = context.firmware;
  putLe32(command.data, 0, kavMode(firmware));
  command.data[5] = firmware.kavConfiguration.flagByte5;
  command.data[6] = firmware.kavConfiguration.flagByte6;
  putLe32(command.data, 8, firmware.kavCryptoState);
  if (kavHasCd(firmware)) putLe32(command.data, 12, firmware.kavLayout.cdSectors);
  putLe32(command.data, 20, static_cast<std::uint32_t>(firmware.kavTwins.size()));
  putLe32(command.data, 24, kKavMostTwins);
  putLe32(command.data, 16, firmware.kavLayout.vendorKey ? 0 : 1);
  putLe32(command.data, 28, firmware.kavSizing.roundingShift);
  return 0;
}

// Word 0 the mode, word 1 the CD in sectors (modes 1 and 2: whole CD blocks,
// at most the largest CD, leaving a deposit unit of removable flash). Mode 3
// needs flag byte 5, the others byte 5 or 6. The state changes at once, the
// LUNs at the next attach; refused while logged in to the deposit.
VendorStatus setConfiguration(VendorContext& context, VendorCommand& command) {
  FirmwareState& firmware = context.firmware;
  const std::uint32_t mode = dataLe32(command.data, 0);
  const std::uint32_t sectors = dataLe32(command.data, 4);
  const KavConfiguration& configuration = firmware.kavConfiguration;
  if (mode < kKavModeCdAndDeposit || mode > kKavModeRemovable) return kStatusBadMode;
  const bool permitted = configuration.flagByte5 != 0 || (mode != kKavModeRemovable && configuration.flagByte6 != 0);
  if (!permitted) return kStatusNotPermitted;
  if (configuration.loggedIn != 0) return kStatusLoggedIn;
  const bool cd = mode != kKavModeRemovable;
  if (cd && (sectors == 0 || sectors % kKavSectorsPerCdBlock != 0 ||
             sectors > kavLargestCd(firmware, context.flashSectors) ||
             std::uint64_t{sectors} + firmware.depositUnit > context.flashSectors))
    return kStatusBadCdSize;
  firmware.kavConfiguration.mode = mode;
  firmware.kavLayout.cdSectors = cd ? sectors : 0;
  if (mode == kKavModeCdAndDeposit)
    firmware.kavLayout.depositSectors = kavRemovableSectors(firmware, context.flashSectors);
  return 0;
}

// Words 0-2 the flash, the removable flash and the deposit unit; words 3-6
// the CD's minimum and maximum and the deposit's, in sectors.
VendorStatus getDeviceGeometry(VendorContext& context, VendorCommand& command) {
  const FirmwareState& firmware = context.firmware;
  putLe32(command.data, 0, context.flashSectors);
  putLe32(command.data, 4, kavRemovableSectors(firmware, context.flashSectors));
  putLe32(command.data, 8, firmware.depositUnit);
  putLe32(command.data, 12, cdUnit(firmware));
  putLe32(command.data, 16, kavLargestCd(firmware, context.flashSectors));
  putLe32(command.data, 20, std::min(firmware.depositUnit, largestDeposit(context)));
  putLe32(command.data, 24, largestDeposit(context));
  return 0;
}

// Parameters bytes 0-3 the sectors, 4 the flag (1 up, else down); word 0
// the deposit in whole units, at most the largest.
VendorStatus calcValidDepositSize(VendorContext& context, VendorCommand& command) {
  const std::uint64_t unit = context.firmware.depositUnit;
  if (unit == 0) return kStatusNoUnit;
  const std::uint64_t sectors = paramLe32(command.params, 0);
  const std::uint64_t rounded = command.params[4] == kRoundUp ? roundUp(sectors, unit) : sectors / unit * unit;
  putLe32(command.data, 0, static_cast<std::uint32_t>(std::min<std::uint64_t>(rounded, largestDeposit(context))));
  return 0;
}

// Word 1 the request in whole CD blocks, at most the largest CD; word 0
// that rounded up to the CD unit, at most the largest CD's whole units.
VendorStatus calcValidCdSize(VendorContext& context, VendorCommand& command) {
  const FirmwareState& firmware = context.firmware;
  const std::uint64_t largest = kavLargestCd(firmware, context.flashSectors);
  const std::uint64_t unit = cdUnit(firmware);
  const std::uint64_t request = std::min(roundUp(paramLe32(command.params, 0), kKavSectorsPerCdBlock), largest);
  putLe32(command.data, 0, static_cast<std::uint32_t>(std::min(roundUp(request, unit), largest / unit * unit)));
  putLe32(command.data, 4, static_cast<std::uint32_t>(request));
  return 0;
}

}  // namespace

void addKavModeCommands(VendorTable& table) {
  table.add({0x360, "GetConfiguration", DataRule::in(kConfigurationLength), getConfiguration});
  table.add({0x361, "SetConfiguration", DataRule::out(kSetConfigurationLength), setConfiguration,
             {SessionGuardKind::KavVendor}});
  table.add({0x413, "GetDeviceGeometry", DataRule::in(kGeometryLength), getDeviceGeometry});
  table.add({0x414, "CalcValidDepositSize", DataRule::in(kValidDepositLength), calcValidDepositSize});
  table.add({0x415, "CalcValidCdSize", DataRule::in(kValidCdLength), calcValidCdSize});
}

}  // namespace sim
