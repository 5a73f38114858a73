// The wizard's backup, restore and cleanup of the user's data domains, and
// the machine and drive checks of the welcome page.
#include <cwchar>

#include "files/VerifyFiles.h"
#include "logging/HlvnLogging.h"
#include "shell/ShellUtilities.h"
#include "vorn/WMListening.h"
#include "vorn/q5/PrivateArea.h"
#include "vorn/q5/Utils.h"
#include "wizard/QBInstallWizard.h"
#include "wizard/resource.h"

namespace {

constexpr wchar_t kModule[] = L"CQBInstallWizard";
constexpr wchar_t kLauncherMarker[] = L"Quillbase.zip";

// Nine characters hold the eight hex digits of the largest UINT and the terminator; 10 gives "a".
std::wstring lowerHex(UINT value) {
  WCHAR text[9];
  StringCchPrintfW(text, 9, L"%x", value);
  return text;
}

// `folder` with one trailing backslash.
std::wstring withBackslash(std::wstring folder) {
  // An empty folder stays empty; a lone backslash would name the root of the current drive.
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder;
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool isEmptyFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((withBackslash(folder) + L"*.*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return true;
  bool empty = true;
  // One real entry settles the answer, so the loop ends there; "." and ".." do not count, since an
  // ordinary folder lists them even when it is empty.
  do {
    if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0) empty = false;
  } while (empty && FindNextFileW(search, &found));
  FindClose(search);
  return empty;
}

// Copies the contents of `from` into the folder `to` (an empty source copies nothing).
bool copyContents(HWND parent, const std::wstring& from, const std::wstring& to) {
  if (isEmptyFolder(from)) return true;
  // The wildcard makes the shell copy what is inside `from`; without it the folder itself would
  // land inside `to`.
  return CopyFiles(parent, (withBackslash(from) + L"*.*").c_str(), to.c_str(), nullptr);
}

// Deletes a file or a folder with its contents; true when it is not there.
bool deleteIfPresent(HWND parent, const std::wstring& path) {
  if (path.empty() || !exists(path)) return true;
  if (!DeleteFiles(parent, path.c_str(), nullptr)) {
    QB_LOG(kModule, L"Fail Delete files \"%s\" from folder (return value false)", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

// The name depends on the domain's index alone: index 10 gives m_tempFolder followed by "a". No
// separator is inserted, so m_tempFolder has to end in one.
std::wstring CQBInstallWizard::BackupFolder(UINT index) const { return m_tempFolder + lowerHex(index); }

// True when the domain is write-protected and has the marker file in its root. A failure on the
// way answers false, so a domain in doubt is treated as user data and goes into the backup.
bool CQBInstallWizard::IsLauncherDomain(const vorn::CDomainConfiguration& domain) const {
  vorn::CUFD device;
  if (!vorn::WMListening::getCUFD(m_selectedDeviceID, device)) return false;
  const auto utils = vorn::GetService<vorn::q5::CUtils>(device);
  vorn::CDomainAddress address(domain);
  bool isProtected = false;
  if (utils.isWriteProtected(address, isProtected) != vorn::STATUS_OK || !isProtected) return false;
  const std::wstring root = domain.getMountPoint();
  return !root.empty() && exists(withBackslash(root) + kLauncherMarker);
}

// ---- Threads ------------------------------------------------------------------

void CQBInstallWizard::WaitForJobs() {
  // Both INVALID_HANDLE_VALUE and null mean that there is no job. The handle is closed and reset
  // here, so a second call does not wait again. The job thread must not call this, as it would
  // wait for its own end.
  if (m_hCopyThread != INVALID_HANDLE_VALUE && m_hCopyThread) {
    WaitForSingleObject(m_hCopyThread, INFINITE);
    CloseHandle(m_hCopyThread);
    m_hCopyThread = INVALID_HANDLE_VALUE;
  }
  WaitForWorkers();
}

void CQBInstallWizard::StopJob() {
  if (m_hCopyThread != INVALID_HANDLE_VALUE && m_hCopyThread) QB_LOG(kModule, L"Stopping thread %s", m_jobName);
  // Signals and returns at once; the thread may still be running afterwards, and WaitForJobs is
  // what waits for it. StartJob clears the event before the next job.
  SetEvent(m_stopEvent);
}

bool CQBInstallWizard::IsStopRequested() const { return WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0; }

bool CQBInstallWizard::StartJob(const wchar_t* threadName, Job job, UINT completeMessage) {
  // One job at a time, never beside a reconfiguration or an image write.
  WaitForJobs();
  ResetEvent(m_stopEvent);
  QB_LOG(kModule, L"Creating thread %s", threadName);
  // JobThread reads these three members without a lock, so they must be in place before the thread
  // is created. WaitForJobs above has made sure that no earlier job still reads them.
  m_jobName = threadName;
  m_job = job;
  m_jobMessage = completeMessage;
  const auto handle = _beginthreadex(nullptr, 0, &CQBInstallWizard::JobThread, this, 0, nullptr);
  // _beginthreadex reports failure with 0, not with INVALID_HANDLE_VALUE. m_hCopyThread is then
  // left without a handle, so the next WaitForJobs has nothing to wait for.
  if (!handle) {
    QB_LOG(kModule, L"Fail to create thread %s", threadName);
    return false;
  }
  m_hCopyThread = reinterpret_cast<HANDLE>(handle);
  SetThreadPriority(m_hCopyThread, THREAD_PRIORITY_NORMAL);
  return true;
}

// Runs the stored job and reports its end to the active page: wParam is the device, lParam 1 for
// success and 0 for failure.
unsigned WINAPI CQBInstallWizard::JobThread(void* context) {
  auto* wizard = static_cast<CQBInstallWizard*>(context);
  hlvn_logging::SetThreadName(wizard->m_jobName);
  SHSetFileOperationStopEvent(wizard->m_stopEvent);
  const bool result = wizard->m_job(*wizard);
  // Posted, not sent: a send would block this thread while the window's thread sits in WaitForJobs
  // waiting for it, and neither could go on.
  PostMessageW(wizard->GetActivePage(), wizard->m_jobMessage, wizard->m_selectedDeviceID, result ? 1 : 0);
  return 0;
}

bool CQBInstallWizard::StartFileBackup() {
  m_backupStart = GetTickCount();
  QB_LOG(kModule, L"read speed %llu, write speed %llu, backup time %u, restore time %u", m_readSpeed, m_writeSpeed,
         m_backupTime, m_restoreTime);
  if (StartJob(L"CQBInstallWizard::FileBackupThread", [](CQBInstallWizard& w) { return w.DoFileBackup(); },
               WM_QBINSTALL_BACKUP_COMPLETE))
    return true;
  // Unlike the restore and the cleanup, a backup that cannot start tells the user here, so the
  // caller need not show the error again.
  ErrorMessage(GetActivePage(), IDS_BACKUP_NOT_STARTED);
  return false;
}

bool CQBInstallWizard::StartFileRestore() {
  return StartJob(L"CQBInstallWizard::FileRestoreThread", [](CQBInstallWizard& w) { return w.DoFileRestore(); },
                  WM_QBINSTALL_RESTORE_COMPLETE);
}

bool CQBInstallWizard::StartFileCleanup() {
  return StartJob(L"CQBInstallWizard::FileCleanupThread", [](CQBInstallWizard& w) { return w.DoFileCleanup(); },
                  WM_QBINSTALL_CLEANUP_COMPLETE);
}

// ---- Backup -------------------------------------------------------------------

bool CQBInstallWizard::DoFileBackup() { return BackupNonCDDomains(); }

// Copies each data domain into its own folder and records it in m_backupRecord, which the restore,
// the verification, the cleanup and the failure page then work from. The first failure ends the
// loop. It walks the domain list that the analysis filled, so that list must not be read anew
// while this runs.
bool CQBInstallWizard::BackupNonCDDomains() {
  bool result = true;
  m_backedUpDomains = 0;
  m_backupRecord.clear();
  ULONGLONG totalCopied = 0;
  const UINT count = m_orgDomainInfo.getDomainsNum();
  for (UINT i = 0; i < count && result; ++i) {
    const vorn::CDomainConfiguration& domain = m_orgDomainInfo[i];
    if (domain.getDomainType() == vorn::DT_CD || IsLauncherDomain(domain)) continue;
    const std::wstring root = domain.getMountPoint();
    ULARGE_INTEGER available{}, total{}, free{};
    // A domain that cannot be read fails the whole backup instead of being skipped; otherwise the
    // drive could be reconfigured with that data saved nowhere.
    if (root.empty() || !GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free)) {
      QB_LOG(kModule, L"Domain %u has no readable volume (\"%s\"): backup failed", i, root.c_str());
      result = false;
      break;
    }
    BackedUpDomain entry;
    // The index in the full list, not a running number, ties the folder to its domain. With the CD
    // domain at 0 and data domains at 1 and 2, the folders end in "1" and "2".
    entry.index = i;
    entry.folder = BackupFolder(i);
    const int created = SHCreateDirectoryExW(nullptr, entry.folder.c_str(), nullptr);
    // A folder left from an earlier run is accepted, and the copy goes into it.
    if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS) {
      QB_LOG(kModule, L"There was a problem (iRes = %d) for creating the folder\"%s\"", created,
             entry.folder.c_str());
      result = false;
    } else {
      result = copyContents(GetActivePage(), root, entry.folder);
    }
    // A failed copy stays recorded: its folder may hold part of the data.
    m_backupRecord.push_back(entry);
    ++m_backedUpDomains;
    if (result) totalCopied += total.QuadPart - free.QuadPart;
  }
  if (!result && IsStopRequested()) {
    // The device steps wait for the backup's end: the drive is as it found it.
    QB_LOG(kModule, L"Backup stopped: the device was not changed");
    // With this false, DoFileCleanup may delete the partial folders without a verified restore,
    // because the originals are still on the drive.
    m_driveChanged = false;
  }
  QB_LOG(kModule, L"Backup of %u domains %s (%llu bytes)", m_backedUpDomains, result ? L"succeeded" : L"failed",
         totalCopied);
  return result;
}

// ---- Restore ------------------------------------------------------------------

bool CQBInstallWizard::DoFileRestore() {
  // Both branches fill restoredTo for the recorded backups, one by copying and one by looking up
  // the domain, so that a single verification can follow.
  bool result = true;
  if (m_reconfigurationNeeded) {
    result = RestoreNonCDDomains();
  } else {
    QB_LOG(kModule, L"The device was not reconfigure no need to restore.");
    // The data stayed where it was: each backup is checked against its domain.
    vorn::CDomainsContainer current;
    GetDomains(m_selectedDeviceID, current, vorn::DT_ALL);
    // An index past the end of the current list gives an empty path, which VerifyRestoredDomains
    // counts as a failure.
    for (BackedUpDomain& entry : m_backupRecord)
      entry.restoredTo = entry.index < current.getDomainsNum() ? current[entry.index].getMountPoint() : L"";
  }
  // Skipped after a failed copy. RestoreNonCDDomains has then cleared the flag of the entries it
  // reached, so the cleanup keeps their folders.
  if (result) result = VerifyRestoredDomains();
  if (!m_Is2RemovableConfiguration) {
    vorn::CUFD device;
    if (vorn::WMListening::getCUFD(m_selectedDeviceID, device)) {
      // The reconnect's status is logged and does not change the result: the data is already
      // restored and checked at this point.
      const vorn::STATUS status = vorn::GetService<vorn::q5::CUtils>(device).reconnect();
      QB_LOG(kModule, L"CUtils::reconnect returned %s[%d]", vorn::StatusToString(status), static_cast<int>(status));
    }
  }
  return result;
}

// Brings the recorded backups back to the first removable domain, whatever number of domains they
// came from. A single backup goes to the root; several go to folders of their own, so that files
// of the same name do not overwrite one another.
bool CQBInstallWizard::RestoreNonCDDomains() {
  vorn::CDomainsContainer removable;
  if (!GetDomains(m_selectedDeviceID, removable, vorn::DT_REMOVABLE) || removable.getDomainsNum() == 0) {
    QB_LOG(kModule, L"No removable domain to restore to");
    return false;
  }
  const std::wstring target = removable[0].getMountPoint();
  QB_LOG(kModule, L"Restore Destination is set to %s", target.c_str());
  if (target.empty()) {
    QB_LOG(kModule, L"Destination Root is empty string");
    return false;
  }
  bool result = true;
  if (m_backupRecord.size() < 2) {
    QB_LOG(kModule, L"Only one domain to restore, so restore direct to root folder.");
  }
  for (BackedUpDomain& entry : m_backupRecord) {
    // Cleared before the copy, so that a check passed by an earlier restore cannot vouch for this
    // one.
    entry.verified = false;
    if (m_backupRecord.size() < 2) {
      entry.restoredTo = target;
    } else {
      // Indexes 1 and 10 on "E:\" give "E:\Backup1" and "E:\Backupa".
      entry.restoredTo = withBackslash(target) + L"Backup" + lowerHex(entry.index);
      // A creation error is logged and not returned; the copy and the later verification decide
      // the result.
      const int created = SHCreateDirectoryExW(nullptr, entry.restoredTo.c_str(), nullptr);
      if (created == ERROR_ALREADY_EXISTS || created == ERROR_FILE_EXISTS)
        QB_LOG(kModule, L"Rsetoring folder already exists: \"%s\" ", entry.restoredTo.c_str());
      else if (created != ERROR_SUCCESS)
        QB_LOG(kModule, L"There was a problem (iRes = %d) for creating the folder\"%s\"", created,
               entry.restoredTo.c_str());
    }
    SetLastError(0);
    if (copyContents(GetActivePage(), entry.folder, entry.restoredTo)) continue;
    // After an ordinary failure the loop goes on with the next backup, so that as much data as
    // possible returns; a requested stop ends it.
    result = false;
    if (IsStopRequested()) {
      QB_LOG(kModule, L"Restore stopped: the backup stays");
      break;
    }
  }
  return result;
}

// Compares each backup folder with the place it was restored to and sets the entry's flag, which
// DoFileCleanup and KeptBackupFolders read. It goes on after a mismatch, so that one bad entry
// does not leave the others unchecked.
bool CQBInstallWizard::VerifyRestoredDomains() {
  bool result = true;
  for (BackedUpDomain& entry : m_backupRecord) {
    entry.verified = !entry.restoredTo.empty() && CVerifyFiles(entry.folder.c_str(), entry.restoredTo.c_str()).StartVerifyFiles();
    if (!entry.verified) {
      QB_LOG(kModule, L"Verification of \"%s\" against \"%s\" failed", entry.folder.c_str(), entry.restoredTo.c_str());
      result = false;
    }
  }
  return result;
}

// ---- Cleanup ------------------------------------------------------------------

bool CQBInstallWizard::DoFileCleanup() {
  QB_LOG(kModule, L"deleting iso file and his folder (m_isoImagePath = %s,m_downloadPath=%s) ", m_isoImagePath,
         m_downloadPath);
  bool result = deleteIfPresent(GetActivePage(), m_isoImagePath);
  // The call stands before `&& result`, so the download folder is tried even when deleting the
  // image failed.
  result = deleteIfPresent(GetActivePage(), m_downloadPath) && result;
  if (m_doBackup && !m_keepBackup) {
    QB_LOG(kModule, L"Deleting all the files that were backed up");
    std::vector<BackedUpDomain> kept;
    // An entry may go once its restore was verified, or when the drive was not changed and still
    // holds the originals.
    for (const BackedUpDomain& entry : m_backupRecord) {
      // The only copy of the data until its restore was verified.
      if (m_driveChanged && !entry.verified) {
        QB_LOG(kModule, L"Keeping backup folder \"%s\": its restore was not verified", entry.folder.c_str());
        kept.push_back(entry);
        continue;
      }
      if (!deleteIfPresent(GetActivePage(), entry.folder)) {
        // A folder that could not be deleted stays in the record, so that a later cleanup tries it
        // again.
        result = false;
        kept.push_back(entry);
      }
    }
    m_backupRecord = std::move(kept);
  }
  // A backup kept for lack of verification does not count as a failure, so the cleanup can be done
  // while such folders remain.
  if (result) m_cleanupDone = true;
  return result;
}

// ---- Checks -------------------------------------------------------------------

int CQBInstallWizard::GetOsVersion() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version)) return 0;
  if (version.dwMajorVersion == 5) {
    switch (version.dwMinorVersion) {
      case 0:
        return 1;
      case 1:
        return 2;
      case 2:
        return 3;
      default:
        return 0;
    }
  }
  if (version.dwMajorVersion == 6) return 4;
  return version.dwMajorVersion >= 7 ? 5 : 0;
}

// Compares the number of mounted paths with the number of domains. False can mean "not yet" as
// well as an error, and WelcomeDeviceArrived then waits for a further device message. It also
// refreshes m_orgDomainInfo.
bool CQBInstallWizard::AreAllDrivesMounted() {
  if (!GetDomains(m_selectedDeviceID, m_orgDomainInfo, vorn::DT_ALL)) return false;
  const UINT luns = m_orgDomainInfo.getDomainsNum();
  QB_LOG(kModule, L"The total number of LUNs is %d", static_cast<int>(luns));
  vorn::CUFD device;
  if (!vorn::WMListening::getCUFD(m_selectedDeviceID, device)) return false;
  WCHAR paths[MAX_PATH] = {};
  DWORD length = MAX_PATH;
  const vorn::STATUS status = device.getPathStrings(paths, length);
  if (status != vorn::STATUS_OK) {
    QB_LOG(kModule, L"An error has occurred while obtaining the drive letters via SDK (%s)",
           vorn::StatusToString(status));
    return false;
  }
  UINT mounted = 0;
  // Walks strings that each end in a zero, up to an empty one: "E:\", "F:\" and then an empty
  // string count 2. The bound stops it at the buffer's end.
  for (const WCHAR* path = paths; path < paths + MAX_PATH && *path; path += std::wcslen(path) + 1) ++mounted;
  QB_LOG(kModule, L"%d drives out of %d have been mounted so far", static_cast<int>(mounted), static_cast<int>(luns));
  if (mounted == luns) {
    QB_LOG(kModule, L"All drives are mounted");
    return true;
  }
  if (GetOsVersion() == 4 && Is2RemovableConfiguration(m_selectedDeviceID) && luns == 2) {
    // Vista does not identify the CD volume of such a drive.
    if (!GetDomains(m_selectedDeviceID, m_orgDomainInfo, vorn::DT_ALL) || m_orgDomainInfo.getDomainsNum() < 2)
      return false;
    // One missing path is accepted when the second domain is the CD. The count was checked again
    // above, because the list has just been read anew.
    return m_orgDomainInfo[1].getDomainType() == vorn::DT_CD;
  }
  return false;
}

// True when the first domain has no private area configured or when its private area is logged in.
// A list that cannot be read or a drive that is not found counts as locked.
bool CQBInstallWizard::IsLoggedIn() {
  if (!GetDomains(m_selectedDeviceID, m_orgDomainInfo, vorn::DT_ALL) || m_orgDomainInfo.getDomainsNum() == 0)
    return false;
  vorn::CUFD device;
  if (!vorn::WMListening::getCUFD(m_selectedDeviceID, device)) return false;
  const auto area = vorn::GetService<vorn::q5::CPrivateArea>(device);
  vorn::CDomainAddress address(m_orgDomainInfo[0]);
  // Starts as true, so that a call which leaves it unwritten leads to the login check below and
  // not straight to a yes.
  bool configured = true;
  area.isConfigured(address, configured);
  if (!configured) return true;
  vorn::q5::CPrivateAreaConfiguration configuration;
  if (area.getPrivateAreaConfiguration(address, configuration) == vorn::STATUS_OK && configuration.loggedIn) {
    QB_LOG(kModule, L"Logged in Private Area - bLoggedIn == True");
    return true;
  }
  return false;
}
