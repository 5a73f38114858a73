// What a Q5 removable domain with a private area shows on its LUN.
#pragma once

#include <vector>

#include "sim/DomainTable.h"
#include "sim/Lun.h"

namespace sim {

// Without a private area the whole domain; logged out its public part (the
// first total - P sectors; not ready when that is 0), logged in its private
// part (the last P). With `changed` the medium changed: a LUN that shows
// sectors gets a unit attention (so one that was not ready is ready again).
void showDomain(Lun& lun, const Domain& domain, bool changed);

// A drive off the bus logs out of every private area.
void logOutAll(std::vector<Lun>& luns, DomainTable& domains);

}  // namespace sim
