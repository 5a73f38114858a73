// Gives a newly arrived USB storage volume without a drive letter the
// first free one.
#pragma once

#include <string>
#include <windows.h>

namespace vorn {

// One assignment's record.
struct CUSBVolumeInfo {
  static constexpr int KIND_NONE = 0;
  static constexpr int KIND_CDROM = 1;
  static constexpr int KIND_REMOVABLE = 2;

  std::wstring volumeNamePath;  // "\\?\Volume{...}\"
  std::wstring currentRoot;     // "X:\", empty when none
  int expectedKind = KIND_NONE;
  int index = -1;               // the letter given, 0 for A
};

// Mounts the volume of the interface path `volumePath` at the first free
// letter from C to Z (unless `preferredRoot`, "X:\" or null, already shows
// it as a volume of its kind), tells the other programs' windows, and copies
// the root out. Network letters are left alone unless the volume hides under
// one. False, changing nothing, when no letter is free, the volume is
// unknown or the functions cannot be bound (logged). Runs on the calling
// thread; waits at most a second for pending device installs.
bool AssignVolumeDriveLetter(LPCWSTR volumePath, LPCWSTR preferredRoot, std::wstring& root);

}  // namespace vorn
