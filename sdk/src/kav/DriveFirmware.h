// The firmware version of an older-family drive.
#pragma once

#include "vorn/Version.h"

namespace vorn {

class CUFDImpl;

namespace kav {

// The version in the drive's record, asked of the drive again when a
// reconnect forgot it; empty without a device. Blocks on that command.
CVersion DriveFirmware(CUFDImpl* device);

}  // namespace kav
}  // namespace vorn
