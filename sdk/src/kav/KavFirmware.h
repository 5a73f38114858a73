// The firmware version of an older-family drive as its services compare it.
#pragma once

#include "vorn/Version.h"

namespace vorn {

class CUFDImpl;

namespace kav {

// The device's firmware version, asked of the drive again when a reconnect
// cleared it; an empty version without a device. Blocks for that command.
CVersion KavFirmware(CUFDImpl* device);

}  // namespace kav
}  // namespace vorn
