// KAV deposit commands: the deposit's parameters, its configuration and the
// switch between the public side and the deposit.
#include <algorithm>

#include "FirmwareTables.h"
#include "KavAreas.h"

namespace sim {

namespace {

constexpr std::uint32_t kDepositParamsLength = 20;
constexpr std::uint32_t kShortConfigureLength = 20;
constexpr std::uint32_t kConfigureLength = 32;
constexpr std::size_t kRecordAt = 4;
// From this firmware DepositConfigure carries 32 bytes.
constexpr double kLongConfigureFirmware = 4.3;

constexpr VendorStatus kStatusLoggedIn = 1;
constexpr VendorStatus kStatusBadSize = 2;
constexpr VendorStatus kStatusStoreFailed = 4;
constexpr VendorStatus kStatusWrongRecord = 1;

// Word 1 the removable flash in sectors, word 2 the deposit's sectors (0:
// none), word 3 logged in, word 4 the deposit unit; word 0 is 0.
VendorStatus getDepositParams(VendorContext& context, VendorCommand& command) {
  std::fill(command.data.begin(), command.data.end(), 0);
  putLe32(command.data, 4, kavRemovableSectors(context.firmware, context.flashSectors));
  putLe32(command.data, 8, context.firmware.kavLayout.depositSectors);
  putLe32(command.data, 12, context.firmware.kavConfiguration.loggedIn);
  putLe32(command.data, 16, context.firmware.depositUnit);
  return 0;
}

// Bytes 0-3 the units, 4-19 the record. Units set the deposit and 0 units
// remove it; in mode 1 the deposit spans the removable flash and only the
// record counts. Refused while logged in and when no public unit would be
// left.
VendorStatus configureDeposit(VendorContext& context, VendorCommand& command) {
  const std::uint32_t length =
      firmwareAtLeast(context.identity, kLongConfigureFirmware) ? kConfigureLength : kShortConfigureLength;
  if (command.data.size() != length) return kStatusBadDataPhase;
  FirmwareState& firmware = context.firmware;
  if (firmware.kavConfiguration.loggedIn != 0) return kStatusLoggedIn;
  KavLayout& layout = firmware.kavLayout;
  const auto record = command.data.subspan(kRecordAt, kKavDepositRecordSize);
  const std::uint64_t removable = kavRemovableSectors(firmware, context.flashSectors);
  if (kavMode(firmware) == kKavModeCdAndDeposit) {
    layout.depositSectors = static_cast<std::uint32_t>(removable);
  } else {
    const std::uint64_t unit = firmware.depositUnit;
    const std::uint64_t sectors = std::uint64_t{dataLe32(command.data, 0)} * unit;
    if (unit == 0 || (sectors != 0 && sectors + unit > removable)) return kStatusBadSize;
    layout.depositSectors = static_cast<std::uint32_t>(sectors);
  }
  std::copy(record.begin(), record.end(), layout.depositRecord.begin());
  if (layout.depositSectors == 0) layout.depositRecord.fill(0);
  return applyKavLayout(context.luns, firmware, context.flashSectors, false) ? 0 : kStatusStoreFailed;
}

// The deposit's record logs in, zeros go back to the public side; a switch
// leaves a medium-changed unit attention on LUN 0.
VendorStatus switchDeposit(VendorContext& context, VendorCommand& command) {
  FirmwareState& firmware = context.firmware;
  const KavLayout& layout = firmware.kavLayout;
  const bool zeros = std::all_of(command.data.begin(), command.data.end(), [](std::uint8_t b) { return b == 0; });
  const bool matches = layout.depositSectors != 0 &&
                       std::equal(command.data.begin(), command.data.end(), layout.depositRecord.begin());
  if (!zeros && !matches) return kStatusWrongRecord;
  firmware.kavConfiguration.loggedIn = zeros ? 0 : 1;
  return applyKavLayout(context.luns, firmware, context.flashSectors, false) ? 0 : kStatusStoreFailed;
}

}  // namespace

void addKavDepositCommands(VendorTable& table) {
  table.add({0x040, "GetDepositParams", DataRule::in(kDepositParamsLength), getDepositParams});
  table.add({0x041, "DepositConfigure", DataRule::outRange(kShortConfigureLength, kConfigureLength),
             configureDeposit, {SessionGuardKind::KavTwinsOrVendor}});
  table.add({0x042, "DepositSwitch", DataRule::out(kKavDepositRecordSize), switchDeposit,
             {SessionGuardKind::KavTwins}});
}

}  // namespace sim
