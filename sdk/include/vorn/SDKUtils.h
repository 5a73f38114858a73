// Device utilities of the SDK that are tied to no service.
#pragma once

#include <string>
#include <windows.h>

#include "vorn/DriveLetterMap.h"

namespace vorn {

class CDeviceParams;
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

  // The 26 characters of a drive-letter set for logs: the letter when it is
  // in the set, '-' when not.
  static std::string driveSetText(DWORD letters);
  // Asks the drive families about the drive of `record` on its default path.
  // 0 recognised (the record is filled and carries the family's traits),
  // 1 no family knows it, 2 a family cannot tell yet. Blocks for the drive's
  // commands.
  static int validateDevice(CDeviceParams& record);

  // Notices between processes: the poll window's WM_UFD_SEND_UPDATE, and the
  // other messages it receives. True when the notice was broadcast
  // (handled). No notice is sent or understood yet: false.
  static bool sendNotifyMsgUpdate(WPARAM wParam, LPARAM lParam);
  static bool handlePrivateMessage(UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace vorn
