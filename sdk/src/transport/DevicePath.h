// Builds the paths on which a drive is opened, per Windows version.
#pragma once

#include <windows.h>

#include "vorn/Status.h"

namespace vorn {

class IDeviceRecord;

// One builder per path type (the platform factory's slot of that type). The
// builder looks for drive letters of its kind: the path type's DriveKind for
// removable (1) and CD-ROM (2) paths, any letter for the default path (0).
// Stateless after construction; any thread may call it.
class CDevicePath {
 public:
  explicit CDevicePath(DWORD kind) : m_kind(kind) {}
  virtual ~CDevicePath() = default;

  // Writes the drive's path for `index` (-1: its first suitable letter; else
  // a drive-letter number, 0 for A) into `buffer` of `size` wide characters,
  // terminated. 103 when the drive has no suitable letter or registry entry,
  // 500 when the buffer is too small, 100 for a null buffer.
  virtual STATUS getPath(const IDeviceRecord& record, wchar_t* buffer, DWORD size, int index) const = 0;
  // Whether the drive letter that `drivePath` starts with is of the
  // builder's kind; for the default path, `byDefault`.
  virtual bool matchesKind(const wchar_t* drivePath, bool byDefault) const;

  // The platform factory's builder for path type `pathType`: Windows 98 and
  // 98 SE their registry form, Windows Me the ASPI form, every other code
  // the NT form.
  static CDevicePath* createForPlatform(DWORD platformCode, unsigned pathType);

 protected:
  // The first of the record's letters, A to Z, that matches for `index`;
  // -1 when none does.
  int findLetter(const IDeviceRecord& record, int index) const;

 private:
  DWORD m_kind;
};

}  // namespace vorn
