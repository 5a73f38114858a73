// Serial numbers of new FAT volumes.
#pragma once

#include <windows.h>

namespace vorn {

// 32 random bits from the calling thread's engine (core/ThreadRandom.h).
DWORD MakeVolumeSerial();

}  // namespace vorn
