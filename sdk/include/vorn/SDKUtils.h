// Device utilities of the SDK that are tied to no service.
#pragma once

#include <windows.h>

#include "vorn/DriveLetterMap.h"

namespace vorn {

class CUFDImpl;

// Static functions without state; they run on the caller's thread.
class CSDKUtils {
 public:
  CSDKUtils() = delete;

  // Copies the first character of `mountPoint` into `letter`; true when it is
  // 'A' to 'Z' or 'a' to 'z'. False, nothing copied, for a null mount point.
  static bool getDriveLetter(LPCWSTR mountPoint, WCHAR& letter);
  // The drive-letter bit of the first character of `rootPath` (bit 0 for 'A',
  // either case); 0 for a null path or a character that is no letter.
  static DWORD letterToMask(LPCWSTR rootPath);
  // The domain index that `letter` (either case) shows on the device; 255
  // when the device's mount-point map does not know it.
  static BYTE getDomainIndexByDriveLetter(WCHAR letter, const IDriveLetterMap& device);
  // Makes vendor commands to the drive possible for a process without
  // administrator rights; true when they are. May wait for a reconnect of
  // the drive: never on the poll thread.
  static bool enablePrivateCommands(CUFDImpl& device);
};

}  // namespace vorn
