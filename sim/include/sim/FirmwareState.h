// The vendor firmware's own state, beside the LUNs: saved with the drive.
#pragma once

#include <cstdint>

namespace sim {

class StateFile;

struct FirmwareState {
  // Code of the last failed vendor command << 16 | its error bits; a
  // successful command leaves it.
  std::uint32_t lastError = 0;

  void save(StateFile& file) const;
  // Throws StateError on a malformed value.
  void load(const StateFile& file);
};

}  // namespace sim
