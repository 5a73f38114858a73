// Sends SCSI commands to drives, in the form the running Windows takes.
#pragma once

#include <windows.h>

namespace vorn {

class CDeviceHandle;
class CSCSICommand;

// The common interface of the per-version executors. The process's executor
// comes from the platform factory: SCSIExecutor(). Executors are stateless
// or serialise themselves: any thread may call them; a call blocks for the
// command, at most about its time-out.
class CSCSIExec {
 public:
  virtual ~CSCSIExec() = default;

  // Sends one command block on `handle` and moves `dataLength` bytes of
  // `data` in `direction` (0 out, 1 in, 2 none). `sense` (32 bytes, may be
  // null) receives the sense data when the form supports it; `lun` is the
  // LUN byte (0xFF none); `timeoutMs` 0 is the form's default. `transferred`
  // (may be null) receives the data bytes moved. True on success.
  virtual bool Exec(HANDLE handle, const BYTE* cdb, DWORD cdbLength, BYTE* data, DWORD dataLength, BYTE* sense,
                    BYTE direction, BYTE lun, DWORD timeoutMs, DWORD* transferred) = 0;

  // Exec with the command's block, buffer, sense, direction, LUN and
  // time-out, then its postProcess. True only when the transfer succeeded,
  // brought the reply bytes the command reads, and postProcess agreed.
  bool executeCommand(HANDLE handle, CSCSICommand& command);
  // executeCommand on the device handle; a closed handle is opened on the
  // drive's default path for the command and closed again.
  bool executeCommandOnDevice(CDeviceHandle& handle, CSCSICommand& command);

  // The platform factory's builder: Windows 98 and 98 SE (codes 2 and 3) the
  // older drive family's driver form, Windows Me (4) ASPI, every other code
  // the NT pass-through.
  static CSCSIExec* createForPlatform(DWORD platformCode, unsigned index);
};

// The process's executor, made by the platform factory on first use.
CSCSIExec& SCSIExecutor();

}  // namespace vorn
