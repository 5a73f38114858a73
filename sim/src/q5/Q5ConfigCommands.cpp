// Q5 domain configuration commands (CFG).
#include <algorithm>

#include "FirmwareTables.h"
#include "sim/Lun.h"

namespace sim {

namespace {

// Domain record: type, LUN, 16-bit flags, size in 512-byte sectors.
constexpr std::uint32_t kRecordLength = 8;
constexpr std::uint32_t kMaxRecords = 255;
constexpr std::uint8_t kTypeRemovable = 2;
constexpr std::uint8_t kTypeCd = 3;
constexpr std::uint16_t kFlagWriteProtected = 0x0001;

// Byte 0 the number of domains, then one record per domain as far as the
// data phase (8n + 1 bytes) reaches. The drive numbers its domains like its
// LUNs.
VendorStatus getDeviceConfig(VendorContext& context, VendorCommand& command) {
  if ((command.data.size() - 1) % kRecordLength != 0) return kStatusBadDataPhase;
  std::fill(command.data.begin(), command.data.end(), 0);
  command.data[0] = static_cast<std::uint8_t>(context.luns.size());
  const std::size_t records = std::min<std::size_t>(context.luns.size(), (command.data.size() - 1) / kRecordLength);
  for (std::size_t i = 0; i < records; ++i) {
    const Lun& lun = context.luns[i];
    const auto out = command.data.subspan(1 + i * kRecordLength, kRecordLength);
    out[0] = lun.kind() == LunKind::Cd ? kTypeCd : kTypeRemovable;
    out[1] = static_cast<std::uint8_t>(i);
    putLe16(out, 2, lun.writeProtected() ? kFlagWriteProtected : 0);
    putLe32(out, 4, lunSectors(lun));
  }
  return 0;
}

}  // namespace

void addQ5ConfigCommands(VendorTable& table) {
  table.add({0x21, "CFG__Get_Device_Configuration",
             DataRule::inRange(1 + kRecordLength, 1 + kRecordLength * kMaxRecords), getDeviceConfig});
}

}  // namespace sim
