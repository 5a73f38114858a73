// Q5 domain configuration commands (CFG): the size calculation, the table
// and a new layout.
#include <algorithm>

#include "FirmwareTables.h"
#include "Q5DomainLayout.h"
#include "sim/Lun.h"

namespace sim {

namespace {

// Domain record: type, LUN, 16-bit flags, size in 512-byte sectors.
constexpr std::uint32_t kRecordLength = 8;
constexpr std::uint32_t kMaxRecords = 255;
constexpr std::uint32_t kValidSizeLength = 4;
constexpr std::uint32_t kChangeTypeLength = 5;
constexpr std::uint32_t kSetFlagsLength = 3;

// Error bit of the size calculation: a type the drive does not support, or
// a mode other than 0 (down) and 1 (up).
constexpr VendorStatus kBadSizeRequest = 1;

// Error bits of a new layout, checked in this order.
constexpr VendorStatus kInvalidDomainIndex = 32;
constexpr VendorStatus kTypeNotSupported = 16;
constexpr VendorStatus kSizeNotLegal = 2;
constexpr VendorStatus kCdLockedByVendor = 4;
constexpr VendorStatus kPrivateAreaInAffectedDomain = 1;
constexpr VendorStatus kNotSetInHardware = 8;

// Error bits of the single-domain commands.
constexpr VendorStatus kAddInvalidIndex = 8;
constexpr VendorStatus kAddTypeNotSupported = 4;
constexpr VendorStatus kAddNotSet = 2;
constexpr VendorStatus kAddSizeNotLegal = 1;
constexpr VendorStatus kRemoveNotSet = 1;
constexpr VendorStatus kRemoveInvalidIndex = 2;
constexpr VendorStatus kRemovePrivateArea = 4;
constexpr VendorStatus kChangeNoIndex = 1;
constexpr VendorStatus kChangeNotSet = 2;
constexpr VendorStatus kChangeCdLocked = 4;
constexpr VendorStatus kChangePrivateArea = 8;
constexpr VendorStatus kChangeTypeNotSupported = 16;
constexpr VendorStatus kFlagsNoIndex = 1;
constexpr VendorStatus kFlagsTypeNotSupported = 4;

// The flag bits a host may set: bit 1 is reserved and bit 3 the CD lock's.
constexpr std::uint16_t kDriveOwnFlags = 0x000A;

Domain domainOfRecord(std::span<const std::uint8_t> record) {
  return {record[0], static_cast<std::uint16_t>(record[2] | record[3] << 8),
          static_cast<std::uint32_t>(record[4] | record[5] << 8 | record[6] << 16) |
              static_cast<std::uint32_t>(record[7]) << 24,
          0};
}

// The LUN byte a record of the domain at `index` carries.
std::uint8_t lunByteOf(const Domain& domain, std::size_t index) {
  return hasLun(domain.type) ? static_cast<std::uint8_t>(index) : kNoLun;
}

// Whether a domain without a LUN comes before one with a LUN.
bool lunAfterLunless(const DomainTable& table) {
  bool lunless = false;
  for (const Domain& domain : table) {
    if (!hasLun(domain.type)) {
      lunless = true;
    } else if (lunless) {
      return true;
    }
  }
  return false;
}

std::uint64_t usedSectors(const DomainTable& table) {
  std::uint64_t used = 0;
  for (const Domain& domain : table) used += domain.sectors;
  return used;
}

bool supported(const DomainSettings& settings, std::uint8_t type) {
  return std::find(settings.types.begin(), settings.types.end(), type) != settings.types.end();
}

// Parameters: byte 0 the type, 1-4 the size in sectors, 5 the mode (1 up to
// the type's unit, 0 down); never past the flash's last whole unit.
VendorStatus calculateValidSize(VendorContext& context, VendorCommand& command) {
  const DomainSettings& settings = context.serviceFields.domains;
  const std::uint8_t type = command.params[0];
  const std::uint8_t mode = command.params[5];
  if (!supported(settings, type) || mode > 1) return kBadSizeRequest;
  const std::uint64_t unit = settings.units[type];
  const std::uint64_t sectors = paramLe32(command.params, 1);
  const std::uint64_t rounded = (mode == 1 ? sectors + unit - 1 : sectors) / unit * unit;
  putLe32(command.data, 0, static_cast<std::uint32_t>(std::min(rounded, context.flashSectors / unit * unit)));
  return 0;
}

// Byte 0 the number of domains, then one record per domain as far as the
// data phase (8n + 1 bytes) reaches.
VendorStatus getDeviceConfig(VendorContext& context, VendorCommand& command) {
  if ((command.data.size() - 1) % kRecordLength != 0) return kStatusBadDataPhase;
  const DomainTable& table = context.firmware.domains;
  std::fill(command.data.begin(), command.data.end(), 0);
  command.data[0] = static_cast<std::uint8_t>(table.size());
  const std::size_t records = std::min<std::size_t>(table.size(), (command.data.size() - 1) / kRecordLength);
  for (std::size_t i = 0; i < records; ++i) {
    const auto out = command.data.subspan(1 + i * kRecordLength, kRecordLength);
    out[0] = table[i].type;
    out[1] = hasLun(table[i].type) ? static_cast<std::uint8_t>(i) : kNoLun;
    putLe16(out, 2, table[i].flags);
    putLe32(out, 4, table[i].sectors);
  }
  return 0;
}

// The records of a new layout, empty slots left out; kInvalidDomainIndex for
// a wrong count or LUN byte (a removable or CD record's is its position, any
// other's 255) and for a removable or CD domain after one without a LUN.
VendorStatus parseLayout(const VendorContext& context, std::span<const std::uint8_t> data, DomainTable& table) {
  const std::size_t count = data[0];
  if (count == 0 || count > context.serviceFields.domains.maxDomains) return kInvalidDomainIndex;
  bool lunless = false;
  for (std::size_t i = 0; i < count; ++i) {
    const auto record = data.subspan(1 + i * kRecordLength, kRecordLength);
    const Domain domain = domainOfRecord(record);
    if (domain.type == kDomainEmpty && domain.sectors == 0) continue;
    if (hasLun(domain.type)) {
      if (lunless || record[1] != i) return kInvalidDomainIndex;
    } else if (domain.type == kDomainHidden || domain.type == kDomainMtp) {
      if (record[1] != kNoLun) return kInvalidDomainIndex;
      lunless = true;
    }
    table.push_back(domain);
  }
  // The drive stays a storage device of at most 8 LUNs.
  const auto luns = std::count_if(table.begin(), table.end(), [](const Domain& d) { return hasLun(d.type); });
  if (luns == 0 || luns > static_cast<std::ptrdiff_t>(kMaxLuns)) return kInvalidDomainIndex;
  return 0;
}

// Byte 0 the number of records n, then n records; refused whole, with the
// first error bit that applies, changing nothing.
VendorStatus setDeviceConfig(VendorContext& context, VendorCommand& command) {
  if (command.data.size() != 1 + std::size_t{command.data[0]} * kRecordLength) return kStatusBadDataPhase;
  const DomainSettings& settings = context.serviceFields.domains;
  DomainTable next;
  if (const VendorStatus status = parseLayout(context, command.data, next)) return status;
  for (const Domain& domain : next)
    if (!supported(settings, domain.type)) return kTypeNotSupported;
  std::uint64_t total = 0;
  for (const Domain& domain : next) {
    total += domain.sectors;
    if (domain.sectors == 0 || domain.sectors % settings.units[domain.type] != 0 || total > context.flashSectors)
      return kSizeNotLegal;
  }
  const DomainTable& old = context.firmware.domains;
  std::vector<bool> keeps(old.size(), false);
  for (const auto& kept : keptDomains(old, next))
    if (kept) keeps[*kept] = true;
  for (std::size_t i = 0; i < old.size(); ++i)
    if (!keeps[i] && (old[i].flags & kDomainCdLocked)) return kCdLockedByVendor;
  for (std::size_t i = 0; i < old.size(); ++i)
    if (!keeps[i] && old[i].privateSectors != 0) return kPrivateAreaInAffectedDomain;
  if (context.firmware.layoutFailure) return kNotSetInHardware;
  return applyDomainLayout(context, std::move(next)) ? 0 : kNotSetInHardware;
}

// One record appended after the last domain; the others are kept.
VendorStatus addDomain(VendorContext& context, VendorCommand& command) {
  const DomainSettings& settings = context.serviceFields.domains;
  const DomainTable& old = context.firmware.domains;
  const Domain domain = domainOfRecord(command.data);
  DomainTable next = old;
  next.push_back(domain);
  if (command.data[1] != lunByteOf(domain, old.size()) || lunAfterLunless(next)) return kAddInvalidIndex;
  if (!supported(settings, domain.type)) return kAddTypeNotSupported;
  if (old.size() >= settings.maxDomains) return kAddNotSet;
  if (domain.sectors == 0 || domain.sectors % settings.units[domain.type] != 0 ||
      usedSectors(next) > context.flashSectors)
    return kAddSizeNotLegal;
  if (context.firmware.layoutFailure) return kAddNotSet;
  return applyDomainLayout(context, std::move(next)) ? 0 : kAddNotSet;
}

// Removes the last domain; the body names the LUN byte of every other
// domain, then 0.
VendorStatus removeDomain(VendorContext& context, VendorCommand& command) {
  const DomainTable& old = context.firmware.domains;
  if (command.data.size() != old.size() || command.data.back() != 0) return kRemoveInvalidIndex;
  for (std::size_t i = 0; i + 1 < old.size(); ++i)
    if (command.data[i] != lunByteOf(old[i], i)) return kRemoveInvalidIndex;
  if (old.back().privateSectors != 0) return kRemovePrivateArea;
  if (old.size() == 1) return kRemoveNotSet;
  if (context.firmware.layoutFailure) return kRemoveNotSet;
  DomainTable next(old.begin(), old.end() - 1);
  return applyDomainLayout(context, std::move(next)) ? 0 : kRemoveNotSet;
}

// Data: byte 0 the index, 1 the new type, 2-4 the flags (low 24 bits). The
// domain keeps its place and its bytes.
VendorStatus changeDomainType(VendorContext& context, VendorCommand& command) {
  const DomainSettings& settings = context.serviceFields.domains;
  const DomainTable& old = context.firmware.domains;
  const std::size_t index = command.data[0];
  if (index >= old.size()) return kChangeNoIndex;
  const std::uint8_t type = command.data[1];
  if (!supported(settings, type)) return kChangeTypeNotSupported;
  if (old[index].privateSectors != 0) return kChangePrivateArea;
  if (old[index].flags & kDomainCdLocked) return kChangeCdLocked;
  DomainTable next = old;
  next[index].type = type;
  next[index].flags = static_cast<std::uint16_t>(command.data[2] | command.data[3] << 8) &
                      static_cast<std::uint16_t>(~kDriveOwnFlags);
  if (next[index].sectors % settings.units[type] != 0 || lunAfterLunless(next)) return kChangeNotSet;
  if (context.firmware.layoutFailure) return kChangeNotSet;
  return applyDomainLayout(context, std::move(next), index) ? 0 : kChangeNotSet;
}

// Data: byte 0 the index, 1-2 the flags. Bit 0 write-protects a removable
// domain's LUN; the drive's own bits stay as they are.
VendorStatus setDomainFlags(VendorContext& context, VendorCommand& command) {
  DomainTable& table = context.firmware.domains;
  const std::size_t index = command.data[0];
  if (index >= table.size()) return kFlagsNoIndex;
  const auto flags = static_cast<std::uint16_t>(command.data[1] | command.data[2] << 8);
  Domain& domain = table[index];
  if ((flags & kDomainWriteProtected) && domain.type != kDomainRemovable) return kFlagsTypeNotSupported;
  domain.flags = static_cast<std::uint16_t>((flags & ~kDriveOwnFlags) | (domain.flags & kDriveOwnFlags));
  if (hasLun(domain.type) && index < context.luns.size())
    context.luns[index].setWriteProtected((domain.flags & kDomainWriteProtected) != 0);
  return 0;
}

}  // namespace

void addQ5ConfigCommands(VendorTable& table) {
  table.add({0x20, "CFG__Calculate_Closest_Valid_Domain_Size", DataRule::in(kValidSizeLength), calculateValidSize});
  table.add({0x21, "CFG__Get_Device_Configuration",
             DataRule::inRange(1 + kRecordLength, 1 + kRecordLength * kMaxRecords), getDeviceConfig});
  table.add({0x22, "CFG__Set_Device_Configuration", DataRule::outRange(1, 1 + kRecordLength * kMaxRecords),
             setDeviceConfig});
  table.add({0x23, "CFG__Domain_Add", DataRule::out(kRecordLength), addDomain});
  table.add({0x24, "CFG__Domain_Remove", DataRule::outRange(1, kMaxRecords), removeDomain});
  table.add({0x25, "CFG__Domain_Change_Type", DataRule::out(kChangeTypeLength), changeDomainType});
  table.add({0x26, "CFG__Domain_Set_Flags", DataRule::out(kSetFlagsLength), setDomainFlags});
}

}  // namespace sim
