// The vendor command tables of the two families. Each command family adds its
// handlers from its own file.
#pragma once

#include "sim/DriveDescription.h"
#include "sim/VendorTable.h"

namespace sim {

// Built on first use; null for drives without vendor commands.
const VendorTable* vendorTableFor(Family family);

void addQ5AuxCommands(VendorTable& table);
void addQ5CdCommands(VendorTable& table);
void addKavInfoCommands(VendorTable& table);
void addKavReconnectCommands(VendorTable& table);

// The detach-attach command of both families: 12 bytes out, three 32-bit
// little-endian words (delay before leaving the bus, longest time away,
// flag). The drive answers, then leaves the bus.
inline constexpr std::uint32_t kDetachAttachLength = 12;
VendorStatus detachAttach(VendorContext& context, VendorCommand& command);

}  // namespace sim
