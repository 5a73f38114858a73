// KAV twin commands: pairing PCs with the drive and opening the deposit for
// a paired one, the trusted read of a removable sector, the HID stop that
// swaps the drive's configuration and the next no-access delay.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "FirmwareTables.h"
#include "KavAreas.h"
#include "sim/Lun.h"

namespace sim {

namespace {

constexpr std::uint32_t kSectorLength = 512;
constexpr std::uint32_t kStopAndSwapLength = 8;
constexpr VendorStatus kStatusSectorOutOfRange = 1;
constexpr VendorStatus kStatusReadFailed = 2;

Lun* firstRemovable(std::vector<Lun>& luns) {
  const auto found =
      std::find_if(luns.begin(), luns.end(), [](const Lun& lun) { return lun.kind() == LunKind::Removable; });
  return found == luns.end() ? nullptr : &*found;
}

// Parameter bytes 0-3 the sector of the first removable LUN, read whole.
VendorStatus trustedSectorRead(VendorContext& context, VendorCommand& command) {
  const Lun* removable = firstRemovable(context.luns);
  const std::uint32_t sector = paramLe32(command.params, 0);
  if (!removable || sector >= lunSectors(*removable)) return kStatusSectorOutOfRange;
  return removable->store().read(std::uint64_t{sector} * kSectorLength, command.data) ? 0 : kStatusReadFailed;
}

// The volume serial of a FAT boot sector (FAT32's type text at 82, FAT12
// and FAT16's at 54).
std::optional<std::uint32_t> bootSectorSerial(const std::array<std::uint8_t, kSectorLength>& sector) {
  if (sector[510] != 0x55 || sector[511] != 0xAA) return std::nullopt;
  if (std::memcmp(&sector[82], "FAT32", 5) == 0) return dataLe32(sector, 67);
  if (std::memcmp(&sector[54], "FAT", 3) == 0) return dataLe32(sector, 39);
  return std::nullopt;
}

// The FAT volume serial of `lun`: its boot sector is sector 0, or the first
// sector of the partition that sector 0's first entry gives.
std::optional<std::uint32_t> fatVolumeSerial(const Lun& lun) {
  std::array<std::uint8_t, kSectorLength> sector{};
  if (!lun.store().read(0, sector)) return std::nullopt;
  if (const auto serial = bootSectorSerial(sector)) return serial;
  const std::uint32_t start = dataLe32(sector, 454);
  if (sector[450] == 0 || start == 0 || start >= lunSectors(lun) ||
      !lun.store().read(std::uint64_t{start} * kSectorLength, sector))
    return std::nullopt;
  return bootSectorSerial(sector);
}

constexpr std::uint32_t kSetUserPasswordLength = 32;
constexpr std::uint32_t kVerifyTwinIdLength = 80;
constexpr std::size_t kTwinBlockAt = 16;
constexpr std::uint32_t kNoaDelayLength = 4;

// Error bits of the pairing commands.
constexpr VendorStatus kStatusNoDeposit = 1;
constexpr VendorStatus kStatusRefused = 2;
constexpr VendorStatus kStatusTwinsFull = 4;
constexpr VendorStatus kStatusStoreFailed = 8;

bool hasDeposit(const FirmwareState& firmware) { return firmware.kavLayout.depositSectors != 0; }

bool allZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Bytes 0-13 the PC's id record, 16-31 the deposit's record: a new twin id
// for the record (a known one gets a new id), which GetTwinId answers.
VendorStatus setUserPassword(VendorContext& context, VendorCommand& command) {
  FirmwareState& firmware = context.firmware;
  if (!hasDeposit(firmware)) return kStatusNoDeposit;
  const auto record = std::span<const std::uint8_t>(command.data).first(kKavTwinRecordSize);
  const auto password = std::span<const std::uint8_t>(command.data).subspan(kTwinBlockAt, kKavDepositRecordSize);
  if (!std::equal(password.begin(), password.end(), firmware.kavLayout.depositRecord.begin())) return kStatusRefused;
  auto known = std::find_if(firmware.kavTwins.begin(), firmware.kavTwins.end(),
                            [&](const KavTwin& twin) { return std::equal(record.begin(), record.end(), twin.record.begin()); });
  if (known == firmware.kavTwins.end()) {
    if (firmware.kavTwins.size() >= kKavMostTwins) return kStatusTwinsFull;
    KavTwin twin;
    std::copy(record.begin(), record.end(), twin.record.begin());
    known = firmware.kavTwins.insert(firmware.kavTwins.end(), twin);
  }
  drawRandom(firmware, known->id);
  firmware.kavIssuedTwinId = known->id;
  return 0;
}

// The twin id the last SetUserPassword made.
VendorStatus getTwinId(VendorContext& context, VendorCommand& command) {
  const auto& issued = context.firmware.kavIssuedTwinId;
  if (!issued) return kStatusRefused;
  std::copy(issued->begin(), issued->end(), command.data.begin());
  return 0;
}

// Bytes 0-13 an id record, 16-79 its twin id: a paired PC's pair shows the
// deposit, all zeros the public side; a switch leaves a medium-changed unit
// attention on LUN 0.
VendorStatus verifyTwinId(VendorContext& context, VendorCommand& command) {
  FirmwareState& firmware = context.firmware;
  if (!hasDeposit(firmware)) return kStatusNoDeposit;
  const std::span<const std::uint8_t> data = command.data;
  const auto record = data.first(kKavTwinRecordSize);
  const auto id = data.subspan(kTwinBlockAt, kKavTwinIdSize);
  const bool paired = std::any_of(firmware.kavTwins.begin(), firmware.kavTwins.end(), [&](const KavTwin& twin) {
    return std::equal(record.begin(), record.end(), twin.record.begin()) &&
           std::equal(id.begin(), id.end(), twin.id.begin());
  });
  if (!paired && !allZero(data)) return kStatusRefused;
  firmware.kavConfiguration.loggedIn = paired ? 1 : 0;
  return applyKavLayout(context.luns, firmware, context.flashSectors, false) ? 0 : kStatusStoreFailed;
}

VendorStatus getNextNoaDelay(VendorContext& context, VendorCommand& command) {
  putLe32(command.data, 0, context.firmware.kavNextNoaDelay);
  return 0;
}

// Word 0: ms before the drive leaves the bus; word 1: the longest time away.
VendorStatus stopAndSwap(VendorContext& context, VendorCommand& command) {
  context.detach = leaveTheBus(command.code, dataLe32(command.data, 0), dataLe32(command.data, 4));
  if (context.firmware.swapNamesByVolume) {
    const Lun* removable = firstRemovable(context.luns);
    if (const auto serial = removable ? fatVolumeSerial(*removable) : std::nullopt)
      context.firmware.swappedSerial = std::to_string(*serial);
  }
  return 0;
}

}  // namespace

void addKavTwinCommands(VendorTable& table) {
  table.add({0x305, "TrustedSectorRd", DataRule::in(kSectorLength), trustedSectorRead});
  table.add({0x306, "HidStopAndSwap", DataRule::out(kStopAndSwapLength), stopAndSwap});
  const SessionGuard twins{SessionGuardKind::KavTwinsAlways};
  table.add({0x300, "SetUserPassword", DataRule::out(kSetUserPasswordLength), setUserPassword, twins});
  table.add({0x303, "GetTwinId", DataRule::in(kKavTwinIdSize), getTwinId, twins});
  table.add({0x304, "VerifyTwinId", DataRule::out(kVerifyTwinIdLength), verifyTwinId, twins});
  table.add({0x422, "GetNextNoaDelay", DataRule::in(kNoaDelayLength), getNextNoaDelay});
}

}  // namespace sim
