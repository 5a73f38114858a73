// What the drive-letter helpers read from a device object.
#pragma once

#include <windows.h>

namespace vorn {

// The drive letters of one device and the domain each of them shows. The
// device object implements it; it is no owner and not copied through here.
class IDriveLetterMap {
 public:
  // Bit n set: drive letter 'A' + n belongs to the device (low 26 bits).
  virtual DWORD getDriveLetters() const = 0;
  // The domain index shown under an upper-case drive letter; 255 when the
  // letter is not mapped. Thread-safe.
  virtual BYTE getDomainIndexByMountPoint(WCHAR letter) const = 0;

 protected:
  ~IDriveLetterMap() = default;
};

}  // namespace vorn
