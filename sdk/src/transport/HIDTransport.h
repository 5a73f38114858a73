// The seam between the private-command executor and the HID report protocol.
#pragma once

#include <windows.h>

namespace vorn {

class CDeviceHandle;
class CPrivateCommand;

// Carries one private command over a drive's HID interface: the command
// block report, the data reports and the status report, under the drive's
// HID mutex. The process's one transport is the platform factory's slot 0.
// Thread-safe; a call blocks for the command.
class IHIDTransport {
 public:
  virtual ~IHIDTransport() = default;

  // True when the drive accepted the command; replies land in its buffer.
  virtual bool execute(CDeviceHandle& handle, CPrivateCommand& command) = 0;

  // The HID transport of the process, or null while none is built in (then
  // every private command over HID fails).
  static IHIDTransport* createForPlatform(DWORD platformCode, unsigned index);
};

}  // namespace vorn
