/*
 * Turns the system's drive type for a root path into a fixed name; fixed disks, network drives and
 * missing roots all give UNKNOWN.
 */
#include <cwchar>

#include "vorn/DiskUtils.h"

namespace vorn {

LPCWSTR GetDriveTypeName(LPCWSTR rootPath) {
  if (!rootPath) return L"UNKNOWN";
  switch (GetDriveTypeW(rootPath)) {
    case DRIVE_REMOVABLE:
      return L"REMOVABLE";
    case DRIVE_CDROM:
      return L"CDROM";
    default:
      return L"UNKNOWN";
  }
}

LPCWSTR GetDriveTypeNameByIndex(int index) {
  if (index < 0 || index >= 26) return L"UNKNOWN";
  // Index 3 gives "D:\".
  const WCHAR root[] = {static_cast<WCHAR>(L'A' + index), L':', L'\\', 0};
  return GetDriveTypeName(root);
}

}  // namespace vorn
