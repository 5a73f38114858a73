// KAV reconnection commands.
#include "FirmwareTables.h"
#include "sim/Lun.h"

namespace sim {

namespace {

// Every LUN reports one medium-changed unit attention.
VendorStatus notReadyReadyPulse(VendorContext& context, VendorCommand&) {
  for (Lun& lun : context.luns) lun.raiseUnitAttention();
  return 0;
}

}  // namespace

void addKavReconnectCommands(VendorTable& table) {
  table.add({0x048, "UsbDetachAttach", DataRule::out(kDetachAttachLength), detachAttach});
  table.add({0x043, "NotRdyRdyPulse", DataRule::none(), notReadyReadyPulse});
}

}  // namespace sim
