// The SCSI framing of vendor commands: operation code 0xFF, the code in
// bytes 1-2 (little-endian), then the parameters. Q5 blocks are 12 bytes
// (9 parameters); KAV blocks are 14 bytes (7 parameters, then "TORM").
#pragma once

#include <optional>
#include <span>

#include "sim/DriveDescription.h"
#include "sim/VendorCommand.h"

namespace sim {

inline constexpr std::uint8_t kVendorOpcode = 0xFF;
inline constexpr std::size_t kQ5BlockLength = 12;
inline constexpr std::size_t kKavBlockLength = 14;

// The code of a block that has one (vendor opcode and at least 3 bytes).
std::optional<std::uint16_t> vendorCodeOf(std::span<const std::uint8_t> cdb);

// The command of a block in the family's exact form (its data phase left
// empty); none for any other block.
std::optional<VendorCommand> parseVendorBlock(Family family, std::span<const std::uint8_t> cdb);

}  // namespace sim
