// Q5 auxiliary commands (AUX).
#include <algorithm>

#include "FirmwareTables.h"

namespace sim {

namespace {

constexpr std::uint32_t kFwVersionLength = 24;

// The firmware text, zero-padded to 24 bytes.
VendorStatus getFwVersion(VendorContext& context, VendorCommand& command) {
  // Cleared first, so that a text shorter than 24 bytes is followed by zeros. A longer one is cut,
  // and from 24 characters up the field has no terminating zero.
  std::fill(command.data.begin(), command.data.end(), 0);
  const std::string& text = context.identity.firmware;
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), kFwVersionLength), command.data.begin());
  return 0;
}

}  // namespace

void addQ5AuxCommands(VendorTable& table) {
  table.add({0x101, "AUX__Detach_Attach", DataRule::out(kDetachAttachLength), detachAttach});
  table.add({0x103, "AUX__Get_Fw_Version", DataRule::in(kFwVersionLength), getFwVersion});
}

}  // namespace sim
