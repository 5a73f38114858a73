// Putting a new Q5 domain layout in force: the table, the LUNs built from it
// and what hangs on them.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "sim/DomainTable.h"
#include "sim/VendorTable.h"

namespace sim {

// For each domain of `next`, the domain of `old` that it keeps (the same
// type, start and size), if any.
std::vector<std::optional<std::size_t>> keptDomains(const DomainTable& old, const DomainTable& next);

// `next` must be checked (LUN domains first, sizes in the flash). A kept
// domain keeps its LUN (store, bytes, state), private area and CD lock and,
// when it is a CD, its owner; every other domain is new: its lock and
// private area are clear and its LUN is filled per the drive's setting. A
// new LUN takes the store of the LUN that had its index before (a file keeps
// its file, resized), else a "lunN.img" beside LUN 0's file, else memory. A
// session on a LUN that is not kept in place ends. Domain `keepBytes` of
// `next`, when given, keeps its LUN's store and bytes whatever the fill
// (a domain that changes type in place). The layout is in force even when a
// store fails on the host (false).
bool applyDomainLayout(VendorContext& context, DomainTable next,
                       std::optional<std::size_t> keepBytes = std::nullopt);

}  // namespace sim
