// KAV twin commands: the trusted read of a removable sector and the HID
// stop that swaps the drive's configuration.
#include <algorithm>

#include "FirmwareTables.h"
#include "sim/Lun.h"

namespace sim {

namespace {

constexpr std::uint32_t kSectorLength = 512;
constexpr std::uint32_t kStopAndSwapLength = 8;
constexpr VendorStatus kStatusSectorOutOfRange = 1;
constexpr VendorStatus kStatusReadFailed = 2;

// Parameter bytes 0-3 the sector of the first removable LUN, read whole.
VendorStatus trustedSectorRead(VendorContext& context, VendorCommand& command) {
  const auto removable = std::find_if(context.luns.begin(), context.luns.end(),
                                      [](const Lun& lun) { return lun.kind() == LunKind::Removable; });
  const std::uint32_t sector = paramLe32(command.params, 0);
  if (removable == context.luns.end() || sector >= lunSectors(*removable)) return kStatusSectorOutOfRange;
  return removable->store().read(std::uint64_t{sector} * kSectorLength, command.data) ? 0 : kStatusReadFailed;
}

// Word 0: ms before the drive leaves the bus; word 1: the longest time away.
VendorStatus stopAndSwap(VendorContext& context, VendorCommand& command) {
  context.detach = leaveTheBus(command.code, dataLe32(command.data, 0), dataLe32(command.data, 4));
  return 0;
}

}  // namespace

void addKavTwinCommands(VendorTable& table) {
  table.add({0x305, "TrustedSectorRd", DataRule::in(kSectorLength), trustedSectorRead});
  table.add({0x306, "HidStopAndSwap", DataRule::out(kStopAndSwapLength), stopAndSwap});
}

}  // namespace sim
