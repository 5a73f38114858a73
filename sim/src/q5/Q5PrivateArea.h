// What a Q5 removable domain with a private area shows on its LUN.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "sim/DomainTable.h"
#include "sim/Lun.h"
#include "sim/VendorCommand.h"
#include "sim/VendorTable.h"

namespace sim {

// Without a private area the whole domain; logged out its public part (the
// first total - P sectors; not ready when that is 0), logged in its private
// part (the last P). With `changed` the medium changed: a LUN that shows
// sectors gets a unit attention (so one that was not ready is ready again).
void showDomain(Lun& lun, const Domain& domain, bool changed);

// A drive off the bus logs out of every private area.
void logOutAll(std::vector<Lun>& luns, DomainTable& domains);

// What the private-area and trusted-host commands share.
struct AreaTarget {
  Lun& lun;
  Domain& domain;
};

// The removable domain that parameter byte 0 names (its table index, which
// is its LUN).
std::optional<AreaTarget> removableDomain(VendorContext& context, const VendorCommand& command);

// Whether the settings refuse a secret sent outside the private-area
// session of its domain (only where a private area exists).
bool secretRefused(const VendorContext& context, const VendorCommand& command, const Domain& domain);

// `noArea` without a removable domain or private area, `limit` once the
// failed attempts reach the setting's limit (checked before the area), else 0.
VendorStatus limitOrNoArea(const VendorContext& context, const std::optional<AreaTarget>& target, VendorStatus limit,
                           VendorStatus noArea);

// `wrong` for a refused secret or a digest other than the area's (which
// counts as a failed attempt); else the count is reset and 0.
VendorStatus checkDigest(const VendorContext& context, const VendorCommand& command, Domain& domain,
                         std::span<const std::uint8_t> digest, VendorStatus wrong);

// The guard of a command whose data bytes [offset, offset + length) are
// secret: enciphered inside the private-area session.
SessionGuard areaGuard(std::uint32_t offset, std::uint32_t length);

}  // namespace sim
