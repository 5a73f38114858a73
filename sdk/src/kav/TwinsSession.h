// Running the older family's deposit commands where the drive wants them: in
// its random twins session in "CD & Secure" mode from firmware "4.3".
#pragma once

#include <windows.h>

#include "vorn/Status.h"

namespace vorn {

class CDeviceHandle;
class CPrivateCommand;
class CUFDImpl;

namespace kav {

// The drive's configuration flags (CSDKUtils::getDeviceConfiguration): bit 0
// "CD & Secure" (mode 1), bit 1 a CD (modes 1 and 2); 0 below firmware
// "4.3" and when the query fails. Blocks for the command.
DWORD GetDeviceConfigurationMask(CDeviceHandle& handle);

// Runs `command` on `handle`: from firmware "4.3" in mode 1 inside a random
// twins session opened for it (its out data enciphered under the session
// key), else plainly. 0, 200 when the configuration query or the command
// fails, 206 when the session does not open. Blocks for the commands and
// while another holder has the drive's session.
STATUS ExecuteInTwinsSession(CPrivateCommand& command, CDeviceHandle& handle, CUFDImpl& device);

}  // namespace kav
}  // namespace vorn
