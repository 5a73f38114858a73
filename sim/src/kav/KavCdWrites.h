// The vendor key's hold on the older family's CD writes (WRITE BUFFER and
// the CD track write), which the standard responder then carries out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/DriveDescription.h"
#include "sim/FirmwareState.h"
#include "sim/Sense.h"

namespace sim {

bool isKavCdWrite(std::uint8_t opcode);

// Without a vendor key: nothing (`plain` stays empty). Under one: DATA
// PROTECT outside the vendor session; inside it `plain` receives WRITE
// BUFFER's blocks deciphered: E_S(block) below firmware "5.0",
// D_S(E_K2(block)) from it (S the session key, K2 the drive's).
std::optional<Sense> guardKavCdWrite(const Identity& identity, const FirmwareState& firmware, std::uint8_t opcode,
                                     std::span<const std::uint8_t> data, std::vector<std::uint8_t>& plain);

}  // namespace sim
