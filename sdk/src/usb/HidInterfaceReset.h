// The Q5 HID interface reset, by a USB string read.
#pragma once

#include <string>

namespace vorn::usb {

// Resets the HID interface of the Q5 drive with `serialNumber` (a walk with
// CQ5HidResetCommandVisitor) while holding the drive's HID mutex, so that it
// never falls inside the composite switch's reads. Blocks for the walk.
void ResetQ5HidInterface(const std::wstring& serialNumber);

}  // namespace vorn::usb
