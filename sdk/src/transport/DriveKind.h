// What kind of volume a drive letter is.
#pragma once

#include <windows.h>

namespace vorn {

enum DriveKind : DWORD {
  DRIVE_KIND_OTHER = 0,
  DRIVE_KIND_REMOVABLE = 1,
  DRIVE_KIND_CDROM = 2,
};

// The kind of the drive letter of `path`: its fifth character for a volume
// path of exactly six ("\\.\E:"), else its first; asked of GetDriveTypeW.
// DRIVE_KIND_OTHER for a null or empty path.
DWORD GetDriveKind(const wchar_t* path);

}  // namespace vorn
