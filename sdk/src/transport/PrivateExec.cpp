/*
 * Runs a command through the executor that the version factory picks for the handle, opening a
 * closed handle just for that one command.
 */
#include "transport/PrivateExec.h"

#include "core/SimpleSingleton.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceRecord.h"
#include "transport/VersionFactory.h"

namespace vorn {

bool CPrivateExec::operator()(CDeviceHandle& handle, CPrivateCommand& command) {
  // A handle that arrives open is left open for its owner.
  if (handle.isOpen()) return execute(handle, command);
  handle.openByType(PATH_DEFAULT, -1);
  const bool result = execute(handle, command);
  handle.close();
  return result;
}

bool ExecutePrivateCommand(CDeviceHandle& handle, CPrivateCommand& command) {
  return TSimpleSingleton<CVersionFactory, 1>::instance().getPrivateExec(handle)(handle, command);
}

}  // namespace vorn
