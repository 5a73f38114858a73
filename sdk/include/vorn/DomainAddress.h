// The compact address of one domain on a drive.
#pragma once

#include <windows.h>

#include "vorn/DomainConfiguration.h"

namespace vorn {

class CUFDImpl;

// A domain index (255 while not resolved) and the mount point it was taken
// with. A plain value.
class CDomainAddress {
 public:
  explicit CDomainAddress(const CDomainConfiguration& domain);

  // Never null, always terminated.
  LPCWSTR getMountPoint() const { return m_szMountPoint; }

  // The domain index; while it is 255 it is looked up through the mount
  // point's drive letter on `device` (CSDKUtils::getDomainIndexByDriveLetter,
  // which may read the device's domains) and kept once found. 255 when the
  // mount point starts with no letter, the letter is not the device's, or
  // the device does not know its domain.
  BYTE resolveIndex(CUFDImpl& device);

 private:
  BYTE m_nDomainIndex;
  WCHAR m_szMountPoint[MOUNT_POINT_LEN];
};

}  // namespace vorn
