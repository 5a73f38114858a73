/*
 * Keeps the calls to the two transport executors out of the header, whose templates reach them
 * through RunPlain.
 */
#include "q5/SecureSessionExec.h"

#include "transport/PrivateExec.h"
#include "transport/SCSIExec.h"

namespace vorn {

bool RunPrivateCommand(CDeviceHandle& handle, CQ5PrivateCommand& command) {
  return ExecutePrivateCommand(handle, command);
}

bool RunSCSICommand(CDeviceHandle& handle, CSCSICommand& command) {
  return SCSIExecutor().executeCommandOnDevice(handle, command);
}

}  // namespace vorn
