// The built-in boot code: the master boot record's loader and the FAT boot
// sectors that a format writes when the caller gives no images of its own.
#pragma once

#include <windows.h>

#include "commands/SCSICommands.h"

namespace vorn {

inline constexpr DWORD MBR_CODE_SIZE = 446;

// 446 bytes: loads the active partition's first sector (extended BIOS read)
// and starts it; reports "Invalid partition table", "Error loading operating
// system" or "Missing operating system". The partition table is not part of it.
const BYTE* MbrBootCode();
// 512-byte boot sectors with a default BPB (a 1.44 MB floppy, an 8 GiB disk)
// and code that asks for another disk; the code ends before byte 446, so a
// boot sector at sector 0 carries no partition table.
const BYTE* Fat1216BootTemplate();
const BYTE* Fat32BootTemplate();

}  // namespace vorn
