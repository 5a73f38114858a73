// Q5 CD domain commands (CD).
#include <algorithm>

#include "FirmwareTables.h"
#include "sim/Lun.h"

namespace sim {

namespace {

constexpr std::uint32_t kCdBlock = 2048;
constexpr std::uint32_t kMaxBlocksPerWrite = 64;

// Error bits of the CD write.
constexpr VendorStatus kDomainIsNotCd = 2;
constexpr VendorStatus kOutOfCdArea = 4;

std::uint32_t be32(const std::array<std::uint8_t, kQ5ParamCount>& p, std::size_t at) {
  return static_cast<std::uint32_t>(p[at]) << 24 | static_cast<std::uint32_t>(p[at + 1]) << 16 |
         static_cast<std::uint32_t>(p[at + 2]) << 8 | p[at + 3];
}

// Parameters: byte 0 the CD LUN, bytes 1-4 the first block, bytes 5-8 the
// block count (both big-endian); the data phase holds exactly those blocks.
VendorStatus writeBuffer(VendorContext& context, VendorCommand& command) {
  const std::uint8_t lun = command.params[0];
  const std::uint64_t first = be32(command.params, 1);
  const std::uint64_t count = be32(command.params, 5);
  if (count * kCdBlock != command.data.size()) return kStatusBadDataPhase;
  if (lun >= context.luns.size() || context.luns[lun].kind() != LunKind::Cd) return kDomainIsNotCd;
  Lun& cd = context.luns[lun];
  if (first > cd.blocks() || count > cd.blocks() - first) return kOutOfCdArea;
  return cd.store().write(first * kCdBlock, command.data) ? 0 : kOutOfCdArea;
}

}  // namespace

void addQ5CdCommands(VendorTable& table) {
  table.add({0x42, "CD__WriteBuffer", DataRule::outRange(kCdBlock, kMaxBlocksPerWrite * kCdBlock), writeBuffer,
             {SessionGuardKind::CdOwners}});
}

}  // namespace sim
