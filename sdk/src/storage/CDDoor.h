// Opening the door of a drive's CD-ROM unit.
#pragma once

#include <windows.h>

namespace vorn {

// Opens the CD audio device of `drivePath` ("F:" or "F:\"), opens its door,
// waits 100 ms and closes the device. False when the path names no CD-ROM
// drive or the door did not open. Blocks for the wait; any thread.
bool EjectCDDrive(LPCWSTR drivePath);

}  // namespace vorn
