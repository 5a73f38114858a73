// The device's map from drive letters to configuration domains.
#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "usbinfo/USBInfoParser.h"
#include "vorn/DomainTypes.h"
#include "vorn/SDKUtils.h"

namespace vorn {

// Walks the drive's letters from A to Z, maps those that sit on the given LUN to the domain index,
// and reports a letter of that domain. With several matches the last one wins: D and F give F.
// With none, the answer is still STATUS_OK and letter is untouched, so the caller should give it a
// starting value.
STATUS CSDKUtils::UpdateDomainIndexByMountPointMap(BYTE lun, BYTE domainIndex, CUFDImpl& device, WCHAR& letter) {
  VORN_LOG(LOG_DEBUG, "CSDKUtils::UpdateDomainIndexByMountPointMap --- enter. configlun=%d, configDomainIndex=%d", lun,
           domainIndex);
  const DWORD letters = device.getDriveLetters();
  for (WCHAR candidate = L'A'; candidate <= L'Z'; ++candidate) {
    // E, for example, is bit 4, so it is skipped unless the set contains 0x10.
    if ((letters & (DWORD{1} << (candidate - L'A'))) == 0) continue;
    VORN_LOG(LOG_DEBUG, "CSDKUtils::UpdateDomainIndexByMountPointMap --- Loop letter: %c", candidate);
    const BYTE index = device.getDomainIndexByMountPoint(candidate);
    VORN_LOG(LOG_DEBUG, "CSDKUtils::UpdateDomainIndexByMountPointMap --- Loop domainIndex: %d", index);
    // Only letters without a mapping need the USB information; for the others the stored index
    // decides.
    if (index == INVALID_DOMAIN_INDEX) {
      CUSBInfoParser* provider = UsbInfoProvider();
      const BYTE letterLun = provider ? provider->getLunByDriveLetter(candidate) : BYTE{255};
      if (letterLun == 255) {
        VORN_LOG(LOG_ERROR, "CSDKUtils::UpdateDomainIndexByMountPointMap --- failed to get lun %d by drive letter %c",
                 lun, candidate);
        // One letter without a known LUN ends the walk, but letters mapped in earlier rounds stay
        // mapped.
        return STATUS_INTERNAL_ERROR;
      }
      if (letterLun == lun) {
        VORN_LOG(LOG_DEBUG, "CSDKUtils::UpdateDomainIndexByMountPointMap --- insertDomainIndexByMountPoint(%c, %d)",
                 candidate, domainIndex);
        if (!device.insertDomainIndexByMountPoint(candidate, domainIndex))
          VORN_LOG(LOG_DEBUG,
                   "CSDKUtils::UpdateDomainIndexByMountPointMap --- domain index %d is already mapped by mount point %c",
                   domainIndex, candidate);
        VORN_LOG(LOG_DEBUG, "CSDKUtils::UpdateDomainIndexByMountPointMap --- insertDomainIndexByMountPoint succeeded");
        letter = candidate;
      }
      VORN_LOG(LOG_DEBUG, "CSDKUtils::UpdateDomainIndexByMountPointMap --- end loop");
    } else if (index == domainIndex) {
      letter = candidate;
    }
  }
  VORN_LOG(LOG_DEBUG, "CSDKUtils::UpdateDomainIndexByMountPointMap --- exit");
  return STATUS_OK;
}

}  // namespace vorn
