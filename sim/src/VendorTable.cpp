/*
 * Maps vendor codes to handlers and runs them. dispatch looks up the code and checks the data
 * phase against the handler's rule first, so a handler runs only with data its rule accepts.
 */
#include "sim/VendorTable.h"

#include <stdexcept>

#include "SessionFirmware.h"

namespace sim {

bool DataRule::accepts(DataDirection sent, std::size_t length) const {
  // dispatch has already set the direction to None for empty data, so only the rule's own
  // direction and minimum count.
  if (length == 0) return direction == DataDirection::None || minLength == 0;
  return sent == direction && length >= minLength && length <= maxLength;
}

void VendorTable::add(VendorHandler handler) {
  const auto code = handler.code;
  if (!m_handlers.emplace(code, std::move(handler)).second) {
    throw std::logic_error("vendor code added twice: " + std::to_string(code));
  }
}

const VendorHandler* VendorTable::find(std::uint16_t code) const {
  const auto it = m_handlers.find(code);
  return it == m_handlers.end() ? nullptr : &it->second;
}

VendorOutcome VendorTable::dispatch(VendorContext& context, VendorCommand& command) const {
  // After these two lines, empty data and direction None go together.
  if (command.direction == DataDirection::None) command.data = {};
  if (command.data.empty()) command.direction = DataDirection::None;
  VendorOutcome outcome;
  const VendorHandler* handler = find(command.code);
  if (!handler) {
    outcome = {VendorVerdict::UnknownCode, kStatusUnknownCode};
  } else if (!handler->data.accepts(command.direction, command.data.size())) {
    outcome = {VendorVerdict::BadDataPhase, kStatusBadDataPhase};
  } else {
    outcome.status = runGuarded(*handler, context, command);
    if (outcome.status == kStatusBadDataPhase) outcome.verdict = VendorVerdict::BadDataPhase;
  }
  // The code goes in the upper half: code 0x04A with status 2 gives 0x004A0002.
  if (!outcome.ok()) context.firmware.lastError = static_cast<std::uint32_t>(command.code) << 16 | outcome.status;
  return outcome;
}

}  // namespace sim
