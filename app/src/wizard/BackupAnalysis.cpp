// The wizard's analysis of the selected drive: whether its domains must be
// reconfigured, what is backed up, the CD size to configure and how long each
// phase takes; and the same decision again once the image is complete.
#include <algorithm>

#include "logging/HlvnLogging.h"
#include "wizard/QBInstallWizard.h"

namespace {

constexpr wchar_t kModule[] = L"CQBInstallWizard";
constexpr ULONGLONG kDefaultCdSize = 0x600000;
constexpr ULONGLONG kCdHeadroom = 0x100000;
constexpr ULONGLONG kFullSpeedReadSpeed = 921600;
// The content length's share of m_isoImageSize beside the image's own bytes.
constexpr ULONGLONG kImageSizeMargin = 8192;
constexpr ULONGLONG kReconfigurationSeconds = 10;
constexpr ULONGLONG kBurnSecondsAdded = 11;

// Whole seconds, rounded down; a speed of 0 counts as 1, which avoids a division by zero. 9216000
// bytes at 921600 take 10.
DWORD seconds(ULONGLONG bytes, ULONGLONG speed) { return static_cast<DWORD>(bytes / std::max<ULONGLONG>(speed, 1)); }

}  // namespace

// Starts from the cautious plan, with backup and reconfiguration both needed, and lets the domain
// loop relax it. When the domains cannot be read, the loop is skipped and that plan is the result.
// Earlier results are overwritten, so ReviewPlanForImage can call it again with a new image size.
bool CQBInstallWizard::CheckIfBackupIsNeeded() {
  m_backupNeeded = true;
  m_reconfigurationNeeded = true;
  m_domainFits = false;
  m_totalBackupSize = 0;
  m_existingCDVolPath[0] = 0;
  m_existingRemovableVolPath[0] = 0;
  m_cdSizeToConfigure = kDefaultCdSize;

  m_deviceCapacity = GetDeviceCapacity(m_selectedDeviceID);
  const bool faulty = Is2RemovableConfiguration(m_selectedDeviceID);
  const bool read =
      GetDomains(m_selectedDeviceID, m_orgDomainInfo, vorn::DT_ALL) && m_orgDomainInfo.getDomainsNum() > 0;
  if (read) {
    for (UINT i = 0; i < m_orgDomainInfo.getDomainsNum(); ++i) {
      const vorn::CDomainConfiguration& domain = m_orgDomainInfo[i];
      const ULONGLONG size = domain.getDomainSize();
      if (domain.getDomainType() == vorn::DT_CD) {
        m_cdSizeToConfigure = size;
        wcscpy_s(m_existingCDVolPath, domain.getMountPoint());
        if (size >= m_isoImageSize && !faulty) {
          m_domainFits = true;
          // The data is backed up even when the CD domain stays.
          if (m_existingCDVolPath[0]) m_reconfigurationNeeded = false;
        }
      } else if (IsLauncherDomain(domain)) {
        // On faulty firmware a launcher domain that holds the image drops both steps, the backup
        // included, as no reconfiguration then touches the data domains.
        m_cdSizeToConfigure = size;
        wcscpy_s(m_existingCDVolPath, domain.getMountPoint());
        if (size >= m_isoImageSize && faulty) {
          m_domainFits = true;
          m_reconfigurationNeeded = false;
          m_backupNeeded = false;
        }
      } else {
        wcscpy_s(m_existingRemovableVolPath, domain.getMountPoint());
        ULARGE_INTEGER available{}, total{}, free{};
        // An empty mount point would measure the current drive.
        if (m_existingRemovableVolPath[0] &&
            GetDiskFreeSpaceExW(m_existingRemovableVolPath, &available, &total, &free)) {
          // Used space is summed over the data domains: 1000 in total with 400 free adds 600.
          m_totalBackupSize += total.QuadPart - free.QuadPart;
        } else {
          QB_LOG(kModule, L"FALSE == ::GetDiskFreeSpaceEx(%s); m_totalBackupSize is not calculate",
                 m_existingRemovableVolPath);
        }
      }
    }
    if (m_totalBackupSize > 0 || faulty) {
      if (GetUSBType(m_selectedDeviceID) == 1) {
        m_readSpeed = kFullSpeedReadSpeed;
        // Nine tenths of the read speed, so 829440 bytes a second.
        m_writeSpeed = kFullSpeedReadSpeed * 9 / 10;
      }
    } else {
      // Nothing measured to back up: a size query that failed never skips a backup.
      m_backupNeeded = true;
    }
    m_burnTime = seconds(m_isoImageSize, m_writeSpeed) + kBurnSecondsAdded;
    // A domain that is to be rebuilt must exceed the image, so equality also grows it. An image of
    // 0x700000 against the default 0x600000 gives 0x800000.
    if (m_reconfigurationNeeded && m_isoImageSize >= m_cdSizeToConfigure)
      m_cdSizeToConfigure = m_isoImageSize + kCdHeadroom;
    const ULONGLONG needed = m_totalBackupSize + m_cdSizeToConfigure;
    // The comparison keeps the unsigned subtraction from wrapping: 1200 needed on a capacity of
    // 1000 gives 200, and 900 needed gives 0.
    m_extraRestoreSpaceNeeded = needed > m_deviceCapacity ? needed - m_deviceCapacity : 0;
  }
  m_reconfigurationTime = m_reconfigurationNeeded ? kReconfigurationSeconds : 0;
  if (m_backupNeeded && m_doBackup) {
    // A phase that runs counts for one second at least, even when the division gives 0.
    m_backupTime = std::max<DWORD>(seconds(m_totalBackupSize, m_readSpeed), 1);
    m_restoreTime = std::max<DWORD>(seconds(m_totalBackupSize, m_writeSpeed), 1);
  } else {
    m_backupTime = 0;
    m_restoreTime = 0;
  }
  QB_LOG(kModule,
         L"Analysis: backup needed %d, reconfiguration needed %d, domain fits %d, backup size %llu, CD size %llu, "
         L"extra restore space %llu",
         m_backupNeeded ? 1 : 0, m_reconfigurationNeeded ? 1 : 0, m_domainFits ? 1 : 0, m_totalBackupSize,
         m_cdSizeToConfigure, m_extraRestoreSpaceNeeded);
  return m_backupNeeded;
}

// Measures the finished image on disk, runs the analysis again with that size and refuses a new
// plan that would cost the user's data. False also stands for an image that cannot be opened or
// measured.
bool CQBInstallWizard::ReviewPlanForImage() {
  // The analysis reads m_orgDomainInfo, which the backup walks.
  WaitForJobs();
  const HANDLE file = CreateFileW(m_isoImagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  LARGE_INTEGER size{};
  const bool sized = file != INVALID_HANDLE_VALUE && GetFileSizeEx(file, &size);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!sized) {
    QB_LOG(kModule, L"The image \"%s\" cannot be opened", m_isoImagePath);
    return false;
  }
  // Saved first, because CheckIfBackupIsNeeded overwrites both.
  const bool wasReconfigured = m_reconfigurationNeeded;
  const bool wasBackedUp = m_backupNeeded;
  m_isoImageSize = static_cast<ULONGLONG>(size.QuadPart) + kImageSizeMargin;
  CheckIfBackupIsNeeded();
  QB_LOG(kModule, L"Image of %llu bytes: reconfiguration needed %d (was %d)", static_cast<ULONGLONG>(size.QuadPart),
         m_reconfigurationNeeded ? 1 : 0, wasReconfigured ? 1 : 0);
  // Reconfiguration has become necessary after a plan that needed neither step, so there is no
  // copy of the data to restore from. When m_backupNeeded was already true, the change is
  // accepted.
  if (m_reconfigurationNeeded && !wasReconfigured && !wasBackedUp) {
    QB_LOG(kModule, L"The image does not fit the launcher domain and the drive's data was not backed up: no change");
    return false;
  }
  return true;
}
