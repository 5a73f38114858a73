/*
 * Identifies a domain by index or by mount point. resolveIndex returns a known index at once,
 * otherwise it translates the drive letter through the device and remembers the result; a failed
 * lookup leaves the address unresolved, so the next call tries again.
 */
#include "vorn/DomainAddress.h"

#include <algorithm>
#include <cwchar>

#include "core/UFDImpl.h"
#include "vorn/SDKUtils.h"

namespace vorn {

CDomainAddress::CDomainAddress(const CDomainConfiguration& domain)
    : m_nDomainIndex(domain.getDomainIndex()), m_szMountPoint() {
  LPCWSTR mountPoint = domain.getMountPoint();
  std::copy_n(mountPoint, std::min<std::size_t>(std::wcslen(mountPoint), MOUNT_POINT_LEN - 1), m_szMountPoint);
}

BYTE CDomainAddress::resolveIndex(CUFDImpl& device) {
  if (m_nDomainIndex != INVALID_DOMAIN_INDEX) return m_nDomainIndex;
  WCHAR letter = 0;
  if (!CSDKUtils::getDriveLetter(m_szMountPoint, letter)) return INVALID_DOMAIN_INDEX;
  // A letter that belongs to another drive must not be looked up in this one.
  if ((device.getDriveLetters() & CSDKUtils::letterToMask(m_szMountPoint)) == 0) return INVALID_DOMAIN_INDEX;
  m_nDomainIndex = CSDKUtils::getDomainIndexByDriveLetter(letter, device);
  return m_nDomainIndex;
}

}  // namespace vorn
