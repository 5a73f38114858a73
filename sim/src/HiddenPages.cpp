// The hidden-area page commands that both families share.
#include <algorithm>

#include "FirmwareTables.h"

namespace sim {

std::uint16_t hiddenParamWord(const VendorCommand& command) {
  return static_cast<std::uint16_t>(command.params[0] | command.params[1] << 8);
}

VendorStatus writeHiddenPage(VendorContext& context, VendorCommand& command) {
  const auto page = context.firmware.hiddenPage(hiddenParamWord(command));
  if (!page) return kStatusBadHiddenPage;
  std::copy(command.data.begin(), command.data.end(), page->begin());
  return 0;
}

VendorStatus readHiddenPage(VendorContext& context, VendorCommand& command) {
  const auto page = context.firmware.hiddenPage(hiddenParamWord(command));
  if (!page) return kStatusBadHiddenPage;
  std::copy(page->begin(), page->end(), command.data.begin());
  return 0;
}

}  // namespace sim
