// The hidden-area page commands that both families share.
#include "FirmwareTables.h"

namespace sim {

// Low byte first: parameters 0x34, 0x12 give 0x1234.
std::uint16_t hiddenParamWord(const VendorCommand& command) {
  return static_cast<std::uint16_t>(command.params[0] | command.params[1] << 8);
}

// The first two parameters choose the page. Success is status 0, and a refusal by the firmware
// becomes kStatusBadHiddenPage.
VendorStatus writeHiddenPage(VendorContext& context, VendorCommand& command) {
  return context.firmware.writeHiddenPage(hiddenParamWord(command), command.data) ? 0 : kStatusBadHiddenPage;
}

VendorStatus readHiddenPage(VendorContext& context, VendorCommand& command) {
  return context.firmware.readHiddenPage(hiddenParamWord(command), command.data) ? 0 : kStatusBadHiddenPage;
}

}  // namespace sim
