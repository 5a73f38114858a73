// How a command ended at the SCSI level, before transport effects.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/Sense.h"

namespace sim {

struct CommandReply {
  std::optional<Sense> sense;  // CHECK CONDITION when set
  std::uint32_t transferred = 0;

  static CommandReply good(std::uint32_t transferred = 0) { return {std::nullopt, transferred}; }
  static CommandReply check(Sense sense) { return {sense, 0}; }
};

}  // namespace sim
