// KAV reconnection commands.
#include "FirmwareTables.h"

namespace sim {

void addKavReconnectCommands(VendorTable& table) {
  table.add({0x048, "UsbDetachAttach", DataRule::out(kDetachAttachLength), detachAttach});
}

}  // namespace sim
