// SCSI pass-through of the NT family on a volume handle.
#pragma once

#include "transport/SCSIExec.h"

namespace vorn {

// A command with data goes as IOCTL_SCSI_PASS_THROUGH_DIRECT on the caller's
// buffer (no sense back); one without as IOCTL_SCSI_PASS_THROUGH, which
// returns the sense of a failed command. Time-outs go in whole seconds,
// rounded up (0: 10 s). Stateless.
class CSCSIExecWin2k : public CSCSIExec {
 public:
  bool Exec(HANDLE handle, const BYTE* cdb, DWORD cdbLength, BYTE* data, DWORD dataLength, BYTE* sense,
            BYTE direction, BYTE lun, DWORD timeoutMs, DWORD* transferred) override;

  // The pass-through's time-out in seconds for `timeoutMs`.
  static ULONG timeoutSeconds(DWORD timeoutMs);
};

}  // namespace vorn
