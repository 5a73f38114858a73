/*
 * Decides which sectors a removable LUN shows and checks the secrets that guard its private area.
 * Commands look up the domain, then test the attempt limit, then the digest, and after changing
 * the area's state call showDomain so the LUN follows. The table entry holds the state; the LUN's
 * view is derived from it.
 */
#include "Q5PrivateArea.h"

#include <algorithm>

namespace sim {

void showDomain(Lun& lun, const Domain& domain, bool changed) {
  // Removable LUNs have 512-byte blocks: sectors; CDs have no private area.
  const std::uint64_t total = lun.blocks();
  // The area is capped at the LUN's size so the subtractions below cannot wrap. With 1000 blocks
  // and 300 private sectors, an open area shows 300 blocks from 700, a closed one blocks 0 to 699.
  const std::uint64_t area = lun.kind() == LunKind::Removable ? std::min<std::uint64_t>(domain.privateSectors, total) : 0;
  if (area == 0) {
    lun.setView(0, total);
  } else if (domain.area.open) {
    lun.setView(total - area, area);
  } else {
    lun.setView(0, total - area);
  }
  if (lun.viewBlocks() == 0) {
    lun.setNotReady();
  } else if (changed) {
    lun.raiseUnitAttention();
  }
}

// Domains that are not open are skipped, so their LUNs get no needless unit attention.
void logOutAll(std::vector<Lun>& luns, DomainTable& domains) {
  for (std::size_t i = 0; i < luns.size() && i < domains.size(); ++i) {
    if (domains[i].type != kDomainRemovable || !domains[i].area.open) continue;
    domains[i].area.open = false;
    showDomain(luns[i], domains[i], true);
  }
}

// One index serves both lists, which holds because LUN domains come first in the table. The
// references returned are stale once a new layout is applied.
std::optional<AreaTarget> removableDomain(VendorContext& context, const VendorCommand& command) {
  const std::uint8_t index = command.params[0];
  if (index >= context.luns.size() || context.luns[index].kind() != LunKind::Removable) return std::nullopt;
  return AreaTarget{context.luns[index], context.firmware.domains[index]};
}

// A domain without a private area is not refused, so a first digest can be set outside a session.
bool secretRefused(const VendorContext& context, const VendorCommand& command, const Domain& domain) {
  const DriveSession& session = context.firmware.session;
  const bool inSession = session.open && session.kind == SessionKind::PrivateArea && session.lun == command.params[0];
  return context.serviceFields.privateArea.digestsOnlyInSession && domain.privateSectors != 0 && !inSession;
}

VendorStatus limitOrNoArea(const VendorContext& context, const std::optional<AreaTarget>& target, VendorStatus limit,
                           VendorStatus noArea) {
  if (!target) return noArea;
  if (target->domain.area.failedLogins >= context.serviceFields.privateArea.attemptLimit) return limit;
  return target->domain.privateSectors == 0 ? noArea : 0;
}

// Does not test the attempt limit itself, so callers run limitOrNoArea first. A refused secret
// returns before the comparison and leaves the count alone. The digest must be at least as long as
// the stored one.
VendorStatus checkDigest(const VendorContext& context, const VendorCommand& command, Domain& domain,
                         std::span<const std::uint8_t> digest, VendorStatus wrong) {
  if (secretRefused(context, command, domain)) return wrong;
  if (!std::equal(domain.area.digest.begin(), domain.area.digest.end(), digest.begin())) {
    ++domain.area.failedLogins;
    return wrong;
  }
  domain.area.failedLogins = 0;
  return 0;
}

SessionGuard areaGuard(std::uint32_t offset, std::uint32_t length) {
  return {SessionGuardKind::PrivateArea, offset, length};
}

}  // namespace sim
