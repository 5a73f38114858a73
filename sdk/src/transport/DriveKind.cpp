/*
 * Reduces a path to a drive root and sorts the answer of GetDriveTypeW into three kinds.
 */
#include "transport/DriveKind.h"

#include <cwchar>

namespace vorn {

DWORD GetDriveKind(const wchar_t* path) {
  if (!path || !*path) return DRIVE_KIND_OTHER;
  constexpr std::size_t VOLUME_PATH_LENGTH = 6;
  // "\\.\E:" has six characters with E at index 4; "E:\" has three, so index 0 is used.
  const wchar_t letter = std::wcslen(path) == VOLUME_PATH_LENGTH ? path[4] : path[0];
  const wchar_t root[] = {letter, L':', L'\\', L'\0'};
  switch (GetDriveTypeW(root)) {
    case DRIVE_REMOVABLE: return DRIVE_KIND_REMOVABLE;
    case DRIVE_CDROM: return DRIVE_KIND_CDROM;
    default: return DRIVE_KIND_OTHER;
  }
}

}  // namespace vorn
