#include "sim/FirmwareState.h"

#include "StateFile.h"

namespace sim {

void FirmwareState::save(StateFile& file) const { file.setNumber("firmware.lastError", lastError); }

void FirmwareState::load(const StateFile& file) {
  lastError = static_cast<std::uint32_t>(file.number("firmware.lastError", 0xFFFFFFFF));
}

}  // namespace sim
