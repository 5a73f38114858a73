// KAV deposit commands.
#include <algorithm>

#include "FirmwareTables.h"

namespace sim {

namespace {

constexpr std::uint32_t kDepositParamsLength = 20;
// Word 1 the flash in sectors, word 2 the deposit's sectors (none), word 3
// logged in (as the state says, 0 by default), word 4 the deposit unit (2048
// sectors unless a test set another); word 0 is 0.
VendorStatus getDepositParams(VendorContext& context, VendorCommand& command) {
  std::fill(command.data.begin(), command.data.end(), 0);
  putLe32(command.data, 4, context.flashSectors);
  putLe32(command.data, 12, context.firmware.kavConfiguration.loggedIn);
  putLe32(command.data, 16, context.firmware.depositUnit);
  return 0;
}

}  // namespace

void addKavDepositCommands(VendorTable& table) {
  table.add({0x040, "GetDepositParams", DataRule::in(kDepositParamsLength), getDepositParams});
}

}  // namespace sim
