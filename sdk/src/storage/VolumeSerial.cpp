/*
 * Draws a new number per call; earlier serials are not compared.
 */
#include "storage/VolumeSerial.h"

#include "core/ThreadRandom.h"

namespace vorn {

DWORD MakeVolumeSerial() { return ThreadRandom32(); }

}  // namespace vorn
