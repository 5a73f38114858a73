// The installer's wizard: the eight pages on the property sheet, the device
// manager's events forwarded to the page that is showing, the cancel
// question, QA mode ("qa.ini" beside the program) and the run of the sheet,
// again under a new thread locale when a page asks for another language.
//
// Threads: built, run and destroyed on the user-interface thread; every
// handler runs inside the sheet's modal loop there. The wizard takes no lock.
#pragma once

#include <string>
#include <vector>

#include "devices/Q5DeviceManager.h"
#include "http/HttpRequest.h"
#include "vorn/DomainsContainer.h"
#include "windows.h"
#include "wizard/PropertySheetWizard.h"

// Messages to the active page.
inline constexpr UINT WM_QBINSTALL_CONFIG_COMPLETE = 0x40C;  // wParam id, lParam 1 or 0
inline constexpr UINT WM_QBINSTALL_DOWNLOAD_COMPLETE = 0x40D;  // wParam id, lParam 1 or 0
inline constexpr UINT WM_QBINSTALL_BURN_COMPLETE = 0x40E;    // wParam id, lParam HRESULT
inline constexpr UINT WM_QBINSTALL_BACKUP_COMPLETE = 0x40B;   // wParam id, lParam 1 or 0
inline constexpr UINT WM_QBINSTALL_RESTORE_COMPLETE = 0x40F;  // wParam id, lParam 1 or 0
inline constexpr UINT WM_QBINSTALL_CLEANUP_COMPLETE = 0x410;  // wParam id, lParam 1 or 0

enum InstallerError {
  eErrOk = 0,
  eErrDisconnected = 1,
  eErrBackupFailed = 2,
  eErrConfigFailed = 3,
  eErrDownloadFailed = 4,
  eErrCDBurnFailed = 5,
  eErrRestoreFailed = 6,
  eErrCleanupFailed = 7,
  eErrMax = 8,
};

// The wizard's installer settings.
namespace installer_settings {
// The maker's download host of the launcher images; the machine's hosts
// table points it at the machine's local server.
inline constexpr const wchar_t* kDownloadHost = L"downloads.morvent.test";
// The images' folder on that host.
inline constexpr const wchar_t* kImagePath = L"download/apps/qbinstaller/isofiles/";
}  // namespace installer_settings

class CQBInstallWizard : public CPropertySheetWizard, public CQ5DeviceManager, public CHttpRequest {
 public:
  static constexpr const wchar_t* kQAFileName = L"qa.ini";
  static constexpr const wchar_t* kQASection = L"QA";

  // Never throws: an exception of its body is logged and construction completes.
  CQBInstallWizard();
  ~CQBInstallWizard() override;

  // Runs LaunchWizard.
  bool DoModal(HINSTANCE instance, UINT watermarkId, UINT headerId, UINT fontNameId, UINT fontSizeId) override;
  // Listens for drives, then runs the sheet until no relaunch is asked; the
  // last DoModal's result. With the sheet shown already, brings it to the top.
  bool LaunchWizard(HINSTANCE instance, UINT watermarkId, UINT headerId, UINT fontNameId, UINT fontSizeId);

  void UseQAConfigurationFile(bool enable);
  // The key of section "QA"; false (logged) when it is empty or missing.
  bool GetSpecialConfigParams(LPCWSTR key, std::wstring& value) const;
  bool GetSpecialConfigParamInt(LPCWSTR key, int& value) const;
  static std::wstring GetQAConfigFilePath(LPCWSTR fileName);

  // The active page's handler gets the event (nothing without one).
  void OnConnected(DWORD deviceId) override;
  void OnDisconnected(DWORD deviceId) override;
  void OnUpdated(DWORD deviceId) override;
  void OnConfigComplete(DWORD deviceId, bool success) override;
  void OnCDBurnComplete(DWORD deviceId, HRESULT result) override;

  // The answer to the sheet's cancel query from the page of that dialog id:
  // stores 0 (close) or the dialog id (stay) in the page's DWLP_MSGRESULT;
  // TRUE.
  INT_PTR HandleCancel(HWND page, const NMHDR* notification, UINT dialogId);
  // Closes the sheet and runs it again in `language` (a page asks it).
  void RelaunchInLanguage(HWND page, LANGID language);

  INT_PTR Page1Handler(HWND page, UINT message, WPARAM wParam, LPARAM lParam) override;
  INT_PTR Page2Handler(HWND page, UINT message, WPARAM wParam, LPARAM lParam) override;
  INT_PTR Page3Handler(HWND page, UINT message, WPARAM wParam, LPARAM lParam) override;
  INT_PTR Page4Handler(HWND page, UINT message, WPARAM wParam, LPARAM lParam) override;
  INT_PTR Page5Handler(HWND page, UINT message, WPARAM wParam, LPARAM lParam) override;
  INT_PTR Page6Handler(HWND page, UINT message, WPARAM wParam, LPARAM lParam) override;
  INT_PTR Page7Handler(HWND page, UINT message, WPARAM wParam, LPARAM lParam) override;
  INT_PTR Page8Handler(HWND page, UINT message, WPARAM wParam, LPARAM lParam) override;
  INT_PTR OnNotify(HWND page, UINT message, WPARAM wParam, LPARAM lParam, PageRecord* record) override;

  // The pages' texts. A string id without text gives an empty text.
  static void SetDlgItemString(HWND window, int control, UINT stringId);
  // The string with %1 = the title (string 113).
  static void SetDlgItemFormattedString(HWND window, int control, UINT stringId);
  // The string with %1, %2 ... replaced by the texts of `argumentIds`; false
  // (empty text) when it has no text or does not format.
  static bool FormatResourceString(UINT stringId, const std::vector<UINT>& argumentIds, std::wstring& text);
  // "label  1 hour  2 minutes  5 seconds" into the control (cut to 260).
  static void SetTimeText(HWND window, int control, UINT labelId, DWORD seconds);
  // The whole file, from UTF-8; false when it cannot be opened or read.
  static bool ReadTextFileContent(const std::wstring& path, std::wstring& text);
  // The maker's drives: list 219 of page 3, and page 4's sizes and warnings.
  void RefreshDeviceList(HWND page);
  void RefreshBackupInfo(HWND page);
  // A platform drive of the maker that the installer can install to (not
  // Tamble, not Tarrowby).
  bool IsInstallableDevice(DWORD deviceId) const;
  // The first connected installable drive, or 0.
  DWORD FirstInstallableDevice() const;

  // The install's steps as the progress page starts them. The download's
  // events and the steps' completions reach the active page as the
  // WM_QBINSTALL_* messages.
  // Starts the image's download (or the QA local copy) unless the same
  // image is downloading or complete; true while it downloads.
  bool StartIsoDownload();
  // Closes a running download's request; its later events are dropped.
  void StopIsoDownload();
  void OnHttpEvent(DWORD status, DWORD information) override;
  // The reconfiguration and the image write on the selected drive; false
  // (a negative result) when they cannot start.
  bool StartConfig();
  HRESULT StartInstall();
  // "Q5LauncherSetup.msi" beside the running launcher of the drive.
  bool SetLauncherInstallerPath();
  // msiexec `command` "path" `options`; false when the parameters are longer
  // than 276 characters or the program does not start.
  static bool RunInstaller(LPCWSTR msiPath, LPCWSTR command, LPCWSTR options);
  static void SetStatusText(HWND page, UINT stringId);
  void UpdateProgress(HWND page);
  void GetLastErrorName(std::wstring& name) const;
  // The message of an error (213 for values without one).
  static UINT ErrorMessageId(InstallerError error);
  InstallerError GetInstallerError() const { return m_lastError; }

  // The three message boxes: the id of the button pressed.
  static INT_PTR ErrorMessage(HWND parent, UINT stringId);
  static INT_PTR YesNoMessage(HWND parent, UINT stringId);
  static INT_PTR WarningYesNoMessage(HWND parent, UINT stringId);

  // Reads the selected drive's domains into m_orgDomainInfo and decides with
  // m_isoImageSize: the reconfiguration-needed and domain-fits flags, what is
  // backed up (m_totalBackupSize), the CD size to configure, the extra
  // restore space and the phases' times; returns m_backupNeeded. Blocks for
  // the drive's commands.
  bool CheckIfBackupIsNeeded();
  // Decides again with the finished image's size (m_isoImagePath's + 8192):
  // call it once the backup has ended, before StartConfig or StartInstall,
  // which then follow the flags it leaves. False, the drive untouched, when
  // the image cannot be opened or a reconfiguration becomes needed on a drive
  // whose data the analysis chose not to back up (its launcher domain kept).
  bool ReviewPlanForImage();

  // Backup, restore and cleanup of the user's data domains. Each Start runs
  // its job on a worker thread (after the previous one ended) that posts its
  // message to the active page; false when the thread cannot start. The Do
  // operations block.
  bool StartFileBackup();
  bool StartFileRestore();
  bool StartFileCleanup();
  // Copies each data domain of m_orgDomainInfo into its backup folder and
  // records which domain went where; a data domain without a mount point or
  // that cannot be read fails before anything is copied from it.
  bool DoFileBackup();
  bool BackupNonCDDomains();
  // Copies the recorded backups to the new layout's first removable domain
  // (when it was reconfigured), verifies every one by content against where
  // it went, then reconnects the drive (not on faulty CD-emulation firmware).
  bool DoFileRestore();
  bool RestoreNonCDDomains();
  // Deletes the image, the download folder and the backup folders whose
  // restore was verified (all of them when the drive was never changed);
  // any failed deletion fails the cleanup.
  bool DoFileCleanup();
  // Waits for the wizard's copy thread and the device manager's workers.
  void WaitForJobs();
  // Asks the running backup, restore or cleanup to stop before its next
  // file (a file is copied whole or not begun; the job then fails); returns
  // at once. The destructor asks it; the next Start clears it.
  void StopJob();

  // The Windows version code (1 2000, 2 XP, 3 5.2, 4 Vista, 5 later, else 0).
  static int GetOsVersion();
  bool AreAllDrivesMounted();
  bool IsLoggedIn();
  // Starts "LaunchQ5.exe" from the CD domain, or on faulty CD-emulation
  // firmware from the launcher domain (the second of exactly two removable
  // domains); whether the process started.
  bool RunQuillbase();
  // Faulty firmware: copies the launcher domain's "LaunchQ5.exe" over the
  // data domain's; false with fewer than two removable domains.
  bool RestoreFaultyCdEmulationLauncher();
  // A write-protected domain holding "Quillbase.zip" in its root.
  bool IsLauncherDomain(const vorn::CDomainConfiguration& domain) const;
  // The backup folder of domain `index` of m_orgDomainInfo.
  std::wstring BackupFolder(UINT index) const;

  // Where a backed-up domain went: its index in m_orgDomainInfo, its backup
  // folder, the folder it was restored to and whether that was verified.
  struct BackedUpDomain {
    UINT index = 0;
    std::wstring folder;
    std::wstring restoredTo;
    bool verified = false;
  };
  const std::vector<BackedUpDomain>& GetBackupRecord() const { return m_backupRecord; }

  bool IsQAMode() const { return m_qaMode; }
  bool IsQALocalImage() const { return m_qaLocalImage; }
  LANGID GetUILanguage() const { return m_uiLanguage; }
  const WCHAR* GetImageBaseUrl() const { return m_imageBaseUrl; }
  const WCHAR* GetTempFolder() const { return m_tempFolder; }
  const WCHAR* GetDownloadPath() const { return m_downloadPath; }
  const WCHAR* GetTitle() const { return m_title; }
  bool IsConfirmingCancel() const { return m_confirmingCancel; }

 protected:
  static constexpr UINT kTextLength = MAX_PATH;
  static constexpr UINT kUrlLength = 520;

  // The active page's handler with the message.
  void ForwardToActivePage(const wchar_t* name, UINT message, DWORD deviceId, LPARAM lParam);
  static LRESULT CALLBACK SheetProc(HWND sheet, UINT message, WPARAM wParam, LPARAM lParam);

  HANDLE m_hCopyThread = INVALID_HANDLE_VALUE;
  bool m_sheetShown = false;
  bool m_autorunImage = true;
  bool m_backupNeeded = true;
  bool m_doBackup = true;
  bool m_lastBackupChoice = true;
  bool m_keepBackup = false;
  bool m_cleanupDone = false;
  bool m_reconfigurationNeeded = true;
  bool m_domainFits = false;
  bool m_waitingToBurn = false;
  bool m_waitingToConfig = false;
  bool m_confirmingCancel = false;
  bool m_deferredStart = false;
  bool m_hostInstallerPending = false;
  ULONGLONG m_extraRestoreSpaceNeeded = 0;
  ULONGLONG m_totalBackupSize = 0;
  ULONGLONG m_isoImageSize = 0x500000;
  ULONGLONG m_cdSizeToConfigure = 0x600000;
  ULONGLONG m_readSpeed = 0x900000;
  ULONGLONG m_writeSpeed = 0x300000;
  ULONGLONG m_downloadSpeed = 0xC000;
  DWORD m_pageStartTick = 0;
  DWORD m_backupTime = 0;
  DWORD m_restoreTime = 0;
  DWORD m_burnTime = 12;
  DWORD m_downloadTime = static_cast<DWORD>(m_isoImageSize / m_downloadSpeed);
  DWORD m_downloadElapsed = 1;
  DWORD m_reconfigurationTime = 10;
  DWORD m_totalTime = m_downloadTime + m_reconfigurationTime + m_burnTime + m_restoreTime;
  DWORD m_remainingTime = m_totalTime;
  DWORD m_downloadRemaining = m_downloadTime;
  DWORD m_backupStart = 0;
  DWORD m_backupEnd = 0;
  DWORD m_downloadStart = GetTickCount();
  DWORD m_downloadEnd = m_downloadStart + 1;
  DWORD m_configStart = 0;
  DWORD m_configEnd = 0;
  DWORD m_imageWriteStart = 0;
  DWORD m_imageWriteEnd = 0;
  DWORD m_bytesDownloaded = 0;
  bool m_downloading = false;
  bool m_downloadComplete = false;
  bool m_relaunch = false;
  bool m_silentExit = false;
  bool m_qaLocalImage = false;
  bool m_qaMode = false;
  LANGID m_uiLanguage = 0;
  DWORD m_selectedDeviceID = 0;
  DWORD m_selectedListIndex = 0;
  ULONGLONG m_deviceCapacity = 0;
  WCHAR m_selectedDriveText[kTextLength] = {};
  WCHAR m_tempFolder[kTextLength] = {};
  WCHAR m_downloadPath[kTextLength] = {};
  WCHAR m_appDataPath[kTextLength] = {};
  WCHAR m_title[kTextLength] = {};
  WCHAR m_existingCDVolPath[kTextLength] = {};
  WCHAR m_existingRemovableVolPath[kTextLength] = {};
  WCHAR m_hostInstallerPath[kTextLength] = {};
  WCHAR m_isoImagePath[kTextLength] = {};
  WCHAR m_imageBaseUrl[kUrlLength] = {};
  WCHAR m_curIsoUrl[kUrlLength] = {};
  vorn::CDomainsContainer m_orgDomainInfo;
  DWORD m_backedUpDomains = 0;
  int m_osVersion = 0;
  InstallerError m_lastError = eErrOk;
  // Cleared only while the drive is known to be as the backup found it: until
  // then a backup folder is kept until its restore was verified.
  bool m_driveChanged = true;
  std::vector<BackedUpDomain> m_backupRecord;
  // Signalled by StopJob: the job thread's shell copies and deletions stop
  // at it (manual reset, cleared by StartJob).
  HANDLE m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

 private:
  void InitializeFolders();
  // A plain function, not a member pointer: the sanitizer build's type check
  // of a member-pointer call on this class reports a false stack underflow.
  using Job = bool (*)(CQBInstallWizard&);
  bool StartJob(const wchar_t* threadName, Job job, UINT completeMessage);
  static unsigned WINAPI JobThread(void* context);
  bool IsStopRequested() const;
  bool VerifyRestoredDomains();
  // Pages 1 to 5.
  void WelcomeActivated(HWND page, bool allowed);
  void WelcomeDeviceArrived(HWND page, DWORD deviceId, bool allowed);
  void ChooseLanguage(HWND page, DWORD deviceId);
  UINT ChooseBackupPage();
  void BackOnSelectedDeviceGone(HWND page);
  // The unverified backup folders still on the PC, once no job runs.
  std::vector<std::wstring> KeptBackupFolders();
  // The progress page.
  void ProgressActivated(HWND page);
  INT_PTR OnStepComplete(HWND page, UINT message, LPARAM lParam);
  // Reconfiguration or image write, once the backup and the download are
  // done (held back while the cancel question is open).
  void StartDeviceStep(HWND page);
  void StartInstallStep(HWND page);
  void StartRestoreOrCleanup(HWND page);
  void StartCleanup(HWND page);
  void FailWith(HWND page, InstallerError error);
  void ShowErrorAndLeave(HWND page);
  void Leave(HWND page);
  void LockSheet(HWND page);
  void ReestimateAfterBackup();
  void ReestimateEachSecond();
  void OnTimerTick(HWND page);
  // A finished image is whole: not empty, whole 2048-byte sectors, and the
  // announced length when one came.
  bool IsImageComplete(ULONGLONG announcedLength) const;
  void FailDownload(const wchar_t* reason);
  void PostToActivePage(UINT message, LPARAM lParam);
  std::vector<BYTE> m_preservedEntry;  // "MRVT"/"W" before the reconfiguration
  bool m_hasPreservedEntry = false;
  bool m_leaving = false;  // the progress page pressed Next
  const wchar_t* m_jobName = nullptr;
  Job m_job = nullptr;
  UINT m_jobMessage = 0;
  WNDPROC m_sheetProc = nullptr;
  HWND m_subclassedSheet = nullptr;
  bool m_closeFromTitleBar = false;
};
