// Q5 sector access of a domain: the sector write of processes without
// pass-through, and the area parameters in their plain form (a private
// area's sectors, never open).
#include <algorithm>

#include "FirmwareTables.h"
#include "sim/Lun.h"

namespace sim {

namespace {

constexpr std::uint32_t kSectorSize = 512;
constexpr std::uint32_t kAreaParametersLength = 16;

// Error bits of both commands (the drive's policy).
constexpr VendorStatus kNotRemovableDomain = 2;
constexpr VendorStatus kBeyondDomain = 4;
constexpr VendorStatus kDomainWriteProtected = 8;

// The removable domain that parameter byte 0 names (its table index, which
// is its LUN), or null.
Lun* removableDomain(VendorContext& context, const VendorCommand& command) {
  const std::uint8_t domain = command.params[0];
  if (domain >= context.luns.size() || context.luns[domain].kind() != LunKind::Removable) return nullptr;
  return &context.luns[domain];
}

// Parameters: byte 0 the domain, bytes 1-4 the sector (little-endian); the
// data phase is that sector.
VendorStatus writeSector(VendorContext& context, VendorCommand& command) {
  Lun* lun = removableDomain(context, command);
  if (!lun) return kNotRemovableDomain;
  const std::uint64_t sector = paramLe32(command.params, 1);
  if (sector >= lun->blocks()) return kBeyondDomain;
  if (lun->writeProtected()) return kDomainWriteProtected;
  return lun->store().write(sector * kSectorSize, command.data) ? 0 : kBeyondDomain;
}

// Four 32-bit values: the domain's sectors, its private area's, open (no),
// login attempts (0).
VendorStatus getAreaParameters(VendorContext& context, VendorCommand& command) {
  if (!removableDomain(context, command)) return kNotRemovableDomain;
  const Domain& domain = context.firmware.domains[command.params[0]];
  std::fill(command.data.begin(), command.data.end(), 0);
  putLe32(command.data, 0, domain.sectors);
  putLe32(command.data, 4, domain.privateSectors);
  return 0;
}

}  // namespace

void addQ5SectorCommands(VendorTable& table) {
  table.add({0x6A, "AUX__Write_Sector", DataRule::out(kSectorSize), writeSector});
  table.add({0xA0, "PRA__Get_Area_Parameters", DataRule::in(kAreaParametersLength), getAreaParameters});
}

}  // namespace sim
