#include "Q5PrivateArea.h"

#include <algorithm>

namespace sim {

void showDomain(Lun& lun, const Domain& domain, bool changed) {
  // Removable LUNs have 512-byte blocks: sectors; CDs have no private area.
  const std::uint64_t total = lun.blocks();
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

void logOutAll(std::vector<Lun>& luns, DomainTable& domains) {
  for (std::size_t i = 0; i < luns.size() && i < domains.size(); ++i) {
    if (domains[i].type != kDomainRemovable || !domains[i].area.open) continue;
    domains[i].area.open = false;
    showDomain(luns[i], domains[i], true);
  }
}

}  // namespace sim
