// KAV hidden-page commands: 512-byte pages, as many as the firmware version
// gives.
#include "FirmwareTables.h"

namespace sim {

void addKavHiddenPageCommands(VendorTable& table) {
  table.add({0x130, "WriteHiddenPage", DataRule::out(kHiddenPageSize), writeHiddenPage});
  table.add({0x131, "ReadHiddenPage", DataRule::in(kHiddenPageSize), readHiddenPage});
}

}  // namespace sim
