// Switching a drive's USB device node off and on, through SetupAPI and the
// configuration manager: the reconnect of drives that have no command of
// their own for it.
#pragma once

#include <windows.h>

namespace vorn {

// Each answers 0 when the node was switched, 2 when it was not: without the
// platform factory's device-node privilege, for an empty serial, when no
// present node is the drive's, or when the configuration manager refuses.
// The drive's node is the present device whose description contains "USB"
// (or is "Kavrestel USB personal storage device") and whose driver key is
// that of the instance named, without case, as the serial under the key
// "Vid_<vendor>&Pid_<4 characters>" of HKLM "SYSTEM\CurrentControlSet\Enum\USB".
// The product id is not compared. Blocks for the switch and the
// notifications it raises; any thread.
int DisableDevice(WORD vendorId, WORD productId, LPCWSTR serial);
int EnableDevice(WORD vendorId, WORD productId, LPCWSTR serial);

enum DeviceNodeMode : int { DEVICE_NODE_ENABLE = 1, DEVICE_NODE_DISABLE = 2 };
// The search and the switch, without the privilege check.
int EnumerateDevices1(WORD vendorId, WORD productId, LPCWSTR serial, int mode);

}  // namespace vorn
