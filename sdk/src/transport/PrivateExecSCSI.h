// Private commands as vendor SCSI command blocks by pass-through.
#pragma once

#include "transport/PrivateExec.h"

namespace vorn {

// The drive family's block (its traits' createCommand) over the command's
// own buffer, sent by the process's SCSI executor; codes 0x600 and 0x605
// always travel in the older family's 14-byte block.
class CPrivateExecSCSI : public CPrivateExec {
 public:
  // False, nothing sent, for a drive without traits or whose family builds
  // no block.
  bool execute(CDeviceHandle& handle, CPrivateCommand& command) override;
};

}  // namespace vorn
