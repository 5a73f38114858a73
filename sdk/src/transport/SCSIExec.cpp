/*
 * Picks the SCSI executor for the running platform and wraps its raw Exec with the handling of a
 * command object. The command supplies the block, buffer and time-out; after the transfer it
 * receives the byte count and judges its own reply.
 */
#include "transport/SCSIExec.h"

#include "commands/SCSICommand.h"
#include "core/SimpleSingleton.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceRecord.h"
#include "transport/SCSIExecWin2k.h"
#include "transport/SCSIExecWin98.h"
#include "transport/SCSIExecWinMe.h"

namespace vorn {

bool CSCSIExec::executeCommand(HANDLE handle, CSCSICommand& command) {
  DWORD transferred = 0;
  const bool sent = Exec(handle, command.getCdb(), command.getCdbSize(), command.getBuffer(), command.getDataSize(),
                         command.getSense(), command.getDirection(), command.getLun(), command.getTimeout(),
                         &transferred);
  // Set before the reply checks, and zeroed on failure so that no count from a failed send remains
  // in the command.
  command.setTransferred(sent ? transferred : 0);
  // The order matters: postProcess runs only on a reply that was sent successfully and is
  // complete.
  return sent && command.isReplyComplete() && command.postProcess();
}

bool CSCSIExec::executeCommandOnDevice(CDeviceHandle& handle, CSCSICommand& command) {
  if (handle.isOpen()) return executeCommand(handle.handle(), command);
  handle.openByType(PATH_DEFAULT, -1);
  const bool result = executeCommand(handle.handle(), command);
  handle.close();
  return result;
}

CSCSIExec* CSCSIExec::createForPlatform(DWORD platformCode, unsigned) {
  switch (platformCode) {
    case PLATFORM_WIN98:
    case PLATFORM_WIN98SE: return new CSCSIExecWin98;
    case PLATFORM_WINME: return new CSCSIExecWinMe;
    default: return new CSCSIExecWin2k;
  }
}

CSCSIExec& SCSIExecutor() { return *TSimpleSingleton<CPlatformFactory, 1>::instance().getSlot<CSCSIExec>(); }

}  // namespace vorn
