// Q5 sector access of a domain: the sector write of processes without
// pass-through, into the part of the domain its LUN shows.
#include "FirmwareTables.h"
#include "sim/Lun.h"

namespace sim {

namespace {

constexpr std::uint32_t kSectorSize = 512;

// Error bits (the drive's policy).
constexpr VendorStatus kNotRemovableDomain = 2;
constexpr VendorStatus kBeyondDomain = 4;
constexpr VendorStatus kDomainWriteProtected = 8;

// Parameters: byte 0 the domain (its table index, which is its LUN), bytes
// 1-4 the sector (little-endian); the data phase is that sector.
VendorStatus writeSector(VendorContext& context, VendorCommand& command) {
  const std::uint8_t domain = command.params[0];
  if (domain >= context.luns.size() || context.luns[domain].kind() != LunKind::Removable) return kNotRemovableDomain;
  Lun& lun = context.luns[domain];
  const std::uint64_t sector = paramLe32(command.params, 1);
  if (sector >= lun.viewBlocks()) return kBeyondDomain;
  if (lun.writeProtected()) return kDomainWriteProtected;
  return lun.store().write((lun.viewFirst() + sector) * kSectorSize, command.data) ? 0 : kBeyondDomain;
}

}  // namespace

void addQ5SectorCommands(VendorTable& table) {
  table.add({0x6A, "AUX__Write_Sector", DataRule::out(kSectorSize), writeSector});
}

}  // namespace sim
