// The serial-number checksum that names a drive between processes.
#pragma once

#include <windows.h>

namespace vorn {

// The POSIX cksum (CRC-32, polynomial 0x04C11DB7, not reflected, the length
// appended byte by byte, complemented) of the low byte of each character of
// `text`. 0xFFFFFFFF for an empty or null text; "abc" gives 0x48AA78A2.
DWORD CalcStringCrc(LPCWSTR text);

}  // namespace vorn
