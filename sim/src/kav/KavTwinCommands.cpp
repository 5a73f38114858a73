// KAV twin commands: the trusted read of a removable sector and the HID
// stop that swaps the drive's configuration.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "FirmwareTables.h"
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
}

}  // namespace sim
