// The older family's encrypted pass-through: one command inside a secure
// session.
#pragma once

#include "commands/PrivateCommand.h"
#include "vorn/Status.h"

namespace vorn {

class CDeviceHandle;
class CSecureSession;

// Runs `command` on `handle` inside `session`; a session that is not open is
// opened on the handle, started with `initCommand` (its result is not used)
// and closed again at the end. By the command's direction, out data is
// enciphered before the run (it stays enciphered) and in data deciphered
// after a successful one. 0, 200 for a failed run, 206 when the session does
// not open. Blocks for the commands and while another holder has the drive's
// session; the caller serialises calls on one session.
STATUS ExecuteInSecureSession(CPrivateCommand& command, CDeviceHandle& handle, CPrivateCommand& initCommand,
                              CSecureSession& session);

}  // namespace vorn
