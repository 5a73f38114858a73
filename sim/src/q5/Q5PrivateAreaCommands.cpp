// Q5 private-area commands (PRA, 0xA0-0xA7): a password-protected last part
// of a removable domain, its sizes, logins and password.
#include <algorithm>

#include "FirmwareTables.h"
#include "Q5PrivateArea.h"
#include "sim/Lun.h"

namespace sim {

namespace {

constexpr std::uint64_t kSectorSize = 512;
constexpr std::uint32_t kParametersLength = 16;
constexpr std::uint32_t kSizeLength = 4;
constexpr std::uint32_t kDigest = kAreaDigestLength;

// Error bits (0xA0 answers 2 for a domain that is no removable one).
constexpr VendorStatus kNotRemovable = 2;
constexpr VendorStatus kBadRequest = 1;    // 0xA2, 0xA3
constexpr VendorStatus kNoArea = 1;        // 0xA4-0xA7
constexpr VendorStatus kWrongDigest = 2;
constexpr VendorStatus kAttemptLimit = 4;
constexpr VendorStatus kPartialArea = 8;  // 0xA7

std::uint64_t unitOf(const VendorContext& context) { return context.serviceFields.domains.units[kDomainRemovable]; }

// Sectors [first, first + count) of the domain get the drive's fill.
bool fill(const VendorContext& context, LunStore& store, std::uint64_t first, std::uint64_t count) {
  const DomainFill how = context.serviceFields.domains.fill;
  if (how == DomainFill::Keep) return true;
  static const std::vector<std::uint8_t> pattern = domainFillPattern();
  const std::vector<std::uint8_t> zeros(pattern.size(), 0);
  const std::uint64_t end = (first + count) * kSectorSize;
  for (std::uint64_t at = first * kSectorSize; at < end; at += zeros.size()) {
    const auto& source = how == DomainFill::Pattern && at == first * kSectorSize ? pattern : zeros;
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), end - at));
    if (!store.write(at, {source.data(), length})) return false;
  }
  return true;
}

// Words: the domain's sectors, its private area's, logged in, failed logins.
VendorStatus getAreaParameters(VendorContext& context, VendorCommand& command) {
  const auto target = removableDomain(context, command);
  if (!target) return kNotRemovable;
  std::fill(command.data.begin(), command.data.end(), 0);
  putLe32(command.data, 0, target->domain.sectors);
  putLe32(command.data, 4, target->domain.privateSectors);
  putLe32(command.data, 8, target->domain.area.open ? 1 : 0);
  putLe32(command.data, 12, target->domain.area.failedLogins);
  return 0;
}

// The largest private area: the largest removable domain in whole units.
VendorStatus getBoundaries(VendorContext& context, VendorCommand& command) {
  std::uint64_t largest = 0;
  for (const Domain& domain : context.firmware.domains)
    if (domain.type == kDomainRemovable) largest = std::max<std::uint64_t>(largest, domain.sectors);
  putLe32(command.data, 0, static_cast<std::uint32_t>(largest / unitOf(context) * unitOf(context)));
  return 0;
}

// Parameters: byte 0 the domain, 1-4 the sectors, 5 the flag (1 up to the
// private unit, 0 down), never above the domain's whole units.
VendorStatus calculateValidSize(VendorContext& context, VendorCommand& command) {
  const auto target = removableDomain(context, command);
  const std::uint8_t flag = command.params[5];
  if (!target || flag > 1) return kBadRequest;
  const std::uint64_t unit = unitOf(context);
  const std::uint64_t sectors = paramLe32(command.params, 1);
  const std::uint64_t rounded = (flag == 1 ? sectors + unit - 1 : sectors) / unit * unit;
  putLe32(command.data, 0, static_cast<std::uint32_t>(std::min(rounded, target->domain.sectors / unit * unit)));
  return 0;
}

// Data: bytes 0-3 the private sectors P, 4-19 the digest. P = 0 removes the
// area (no password asked); else whole units up to the domain's size. The
// public part keeps its bytes, a new private part gets the fill; a whole
// domain turned private keeps its bytes (unless the setting erases them).
// Logged out afterwards.
VendorStatus configureArea(VendorContext& context, VendorCommand& command) {
  const auto target = removableDomain(context, command);
  if (!target || target->domain.area.open) return kBadRequest;
  Domain& domain = target->domain;
  const std::uint64_t sectors = command.data[0] | command.data[1] << 8 | command.data[2] << 16 |
                                std::uint64_t{command.data[3]} << 24;
  if (sectors == 0) {
    domain.privateSectors = 0;
    domain.area = {};
    showDomain(target->lun, domain, true);
    return 0;
  }
  if (sectors % unitOf(context) != 0 || sectors > domain.sectors || secretRefused(context, command, domain))
    return kBadRequest;
  const bool converted = domain.privateSectors == 0 && sectors == domain.sectors;
  const bool filled = !converted || context.serviceFields.privateArea.eraseConvertedDomain;
  const bool stored = !filled || fill(context, target->lun.store(), domain.sectors - sectors, sectors);
  domain.privateSectors = static_cast<std::uint32_t>(sectors);
  domain.area = {};
  std::copy_n(command.data.begin() + 4, kDigest, domain.area.digest.begin());
  showDomain(target->lun, domain, true);
  return stored ? 0 : kBadRequest;
}

// Data: the digest. Logs in (the LUN shows the private part).
VendorStatus openArea(VendorContext& context, VendorCommand& command) {
  const auto target = removableDomain(context, command);
  if (const VendorStatus status = limitOrNoArea(context, target, kAttemptLimit, kNoArea)) return status;
  if (const VendorStatus status = checkDigest(context, command, target->domain, command.data, kWrongDigest)) return status;
  if (!target->domain.area.open) {
    target->domain.area.open = true;
    showDomain(target->lun, target->domain, true);
  }
  return 0;
}

// Logs out (the LUN shows the public part).
VendorStatus closeArea(VendorContext& context, VendorCommand& command) {
  const auto target = removableDomain(context, command);
  if (!target || target->domain.privateSectors == 0) return kNoArea;
  if (target->domain.area.open) {
    target->domain.area.open = false;
    showDomain(target->lun, target->domain, true);
  }
  return 0;
}

// Data: the old digest, then the new one.
VendorStatus changePassword(VendorContext& context, VendorCommand& command) {
  const auto target = removableDomain(context, command);
  if (const VendorStatus status = limitOrNoArea(context, target, kAttemptLimit, kNoArea)) return status;
  if (const VendorStatus status = checkDigest(context, command, target->domain, command.data.first(kDigest), kWrongDigest))
    return status;
  std::copy_n(command.data.begin() + kDigest, kDigest, target->domain.area.digest.begin());
  if (context.serviceFields.privateArea.passwordChangeForgetsTrustedHosts) target->domain.area.trustedHosts.clear();
  return 0;
}

// Data: the digest. A private area over the whole domain becomes the
// domain: its bytes are public.
VendorStatus makePublic(VendorContext& context, VendorCommand& command) {
  const auto target = removableDomain(context, command);
  if (const VendorStatus status = limitOrNoArea(context, target, kAttemptLimit, kNoArea)) return status;
  Domain& domain = target->domain;
  if (domain.privateSectors < domain.sectors) return kPartialArea;
  if (const VendorStatus status = checkDigest(context, command, domain, command.data, kWrongDigest)) return status;
  domain.privateSectors = 0;
  domain.area = {};
  showDomain(target->lun, domain, true);
  return 0;
}

}  // namespace

void addQ5PrivateAreaCommands(VendorTable& table) {
  table.add({0xA0, "PRA__Get_Area_Parameters", DataRule::in(kParametersLength), getAreaParameters});
  table.add({0xA1, "PRA__Get_Configuration_Boundaries", DataRule::in(kSizeLength), getBoundaries});
  table.add({0xA2, "PRA__Configure_Private_Area", DataRule::out(kSizeLength + kDigest), configureArea,
             areaGuard(kSizeLength, kDigest)});
  table.add({0xA3, "PRA__Calculate_Closest_Valid_Size", DataRule::in(kSizeLength), calculateValidSize});
  table.add({0xA4, "PRA__Open", DataRule::out(kDigest), openArea, areaGuard(0, kDigest)});
  table.add({0xA5, "PRA__Close", DataRule::none(), closeArea});
  table.add({0xA6, "PRA__Change_Password", DataRule::out(2 * kDigest), changePassword, areaGuard(0, 2 * kDigest)});
  table.add({0xA7, "PRA__Make_SecureDisk_Public", DataRule::out(kDigest), makePublic, areaGuard(0, kDigest)});
}

}  // namespace sim
