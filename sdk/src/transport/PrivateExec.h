// Runs private commands on drives.
#pragma once

namespace vorn {

class CDeviceHandle;
class CPrivateCommand;

// Executors hold no state: any thread may run them; a call blocks for the
// command. Replies land in the command's data buffer.
class CPrivateExec {
 public:
  virtual ~CPrivateExec() = default;

  // Sends `command` to the drive of the open `handle`. True on success.
  virtual bool execute(CDeviceHandle& handle, CPrivateCommand& command) = 0;

  // execute on `handle`; a closed handle is opened on the drive's default
  // path for the command and closed again (a handle that does not open
  // makes the transport fail).
  bool operator()(CDeviceHandle& handle, CPrivateCommand& command);
};

// Runs `command` on `handle` with the executor that suits the process and
// the drive (CVersionFactory::getPrivateExec).
bool ExecutePrivateCommand(CDeviceHandle& handle, CPrivateCommand& command);

}  // namespace vorn
