// The progress page: the install's state machine over the download, backup,
// reconfiguration, image write, restore and cleanup, the download's start
// and events, the two device steps, the host installer and every time
// estimate.
#include <algorithm>
#include <cwchar>

#include "logging/HResultName.h"
#include "logging/HlvnLogging.h"
#include "shell/ProcessTools.h"
#include "shell/ShellUtilities.h"
#include "vorn/WMListening.h"
#include "wizard/PageTools.h"
#include "wizard/QBInstallWizard.h"
#include "wizard/resource.h"

using namespace page_tools;

namespace {

constexpr wchar_t kModule[] = L"CQBInstallWizard";
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerPeriod = 1000;
// Size of the buffer for both reads of the MRVT W entry. ProgressActivated treats an entry
// reported longer than this as absent, so it is not written back after a reconfiguration.
constexpr DWORD kPreservedEntryLength = 16384;
constexpr std::size_t kMaxBrandLength = 64;
// Counts the whole parameter string. With a two-character command and "/qn", the spaces and quotes
// bring the overhead to 9 characters, which leaves 267 for the msi path.
constexpr std::size_t kMaxInstallerParameters = 276;
// The sector size of an ISO image; a file whose length is not a multiple of it was cut short or is
// not an image.
constexpr ULONGLONG kSector = 2048;
// Added to the image length for the estimates only. IsImageComplete compares against the announced
// length, never against m_isoImageSize, because that sum is larger than the file.
constexpr ULONGLONG kImageSlack = 8192;
constexpr wchar_t kDefaultBrand[] = L"pellor";
constexpr wchar_t kQuillbase[] = L"Quillbase.exe";
constexpr wchar_t kLauncher[] = L"LaunchQ5.exe";

// A brand becomes part of a URL and of a file name: letters, digits, ".",
// "_" and "-", at most 64, not a dot name; anything else is the default.
std::wstring checkedBrand(const std::wstring& brand) {
  // The first-not-dot test rejects names such as "." and "..", while "a.b" passes. The ranges are
  // spelled out so that the result does not depend on the locale, as iswalnum would.
  const bool plain = !brand.empty() && brand.size() <= kMaxBrandLength &&
                     brand.find_first_not_of(L'.') != std::wstring::npos &&
                     std::all_of(brand.begin(), brand.end(), [](wchar_t c) {
                       return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                              c == L'.' || c == L'_' || c == L'-';
                     });
  return plain ? brand : kDefaultBrand;
}

// The URL's last segment when it is a plain file name, else the default.
std::wstring imageFileName(const std::wstring& url) {
  auto slash = url.find_last_of(L'/');
  if (slash == std::wstring::npos) slash = url.find_last_of(L'\\');
  if (slash == std::wstring::npos) return L"DownloadedFile.tmp";
  const std::wstring name = url.substr(slash + 1);
  const bool plain =
      !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/:*?\"<>|") == std::wstring::npos;
  return plain ? name : L"DownloadedFile.tmp";
}

// Takes GetTickCount values and rounds down to whole seconds. The unsigned subtraction stays right
// when the counter wraps: a start 1000 ms before the wrap and an end 1000 ms after it give 2.
DWORD secondsSince(DWORD start, DWORD end) { return (end - start) / 1000; }

// Keeps a time estimate from becoming 0 after an integer division that rounds down.
DWORD atLeastOne(ULONGLONG value) { return static_cast<DWORD>(std::max<ULONGLONG>(value, 1)); }

// Clamps a negative difference to 0. Callers widen to long long before subtracting; in DWORD
// arithmetic 5 - 8 would wrap to a huge time instead of giving -3 and then 0.
DWORD positive(long long value) { return value > 0 ? static_cast<DWORD>(value) : 0; }

}  // namespace

// ---- Texts --------------------------------------------------------------------

void CQBInstallWizard::SetStatusText(HWND page, UINT stringId) {
  WCHAR text[1024] = {};
  if (stringId == 0) {
    SetDlgItemTextW(page, IDC_STATUS, L"");
    return;
  }
  if (LoadStringW(nullptr, stringId, text, 1024) <= 0) wcscpy(text, L"Installing...");
  SetDlgItemTextW(page, IDC_STATUS, text);
}

// The range is set again on each call because m_totalTime is re-estimated while the page runs. The
// min keeps the unsigned subtraction from wrapping: a total of 100 with 30 left gives position 70,
// and with 120 left gives 0.
void CQBInstallWizard::UpdateProgress(HWND page) {
  SendDlgItemMessageW(page, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, static_cast<LPARAM>(m_totalTime));
  SendDlgItemMessageW(page, IDC_PROGRESS_BAR, PBM_SETPOS, m_totalTime - std::min(m_remainingTime, m_totalTime), 0);
  SetTimeText(page, IDC_TIME_REMAINING, IDS_TIME_REMAINING, m_remainingTime);
}

void CQBInstallWizard::GetLastErrorName(std::wstring& name) const {
  // Indexed by the numeric value of m_lastError, so the names must stay in the order of the enum.
  // The unsigned cast turns a negative value into a large one, which the size test then sends to
  // the fallback text.
  static constexpr const wchar_t* kNames[] = {
      L"eErrOk",           L"eErrDisconnected",  L"eErrBackupFailed",  L"eErrConfigFailed", L"eErrDownloadFailed",
      L"eErrCDBurnFailed", L"eErrRestoreFailed", L"eErrCleanupFailed", L"eErrMax"};
  const auto index = static_cast<unsigned>(m_lastError);
  name = index < std::size(kNames) ? kNames[index] : L"!!!!!!!!!!!!!!!Unfamiliar m_lastError!!!!!!!!!!!!!!!!!!!";
}

// ---- Download -----------------------------------------------------------------

void CQBInstallWizard::PostToActivePage(UINT message, LPARAM lParam) {
  PostMessageW(GetActivePage(), message, m_selectedDeviceID, lParam);
}

// Can be called again: a download of the same URL that is running or finished is left alone, and
// another URL discards it first. The result only says whether a download is running; it is false
// after a finished one too, so callers also look at m_downloadComplete.
bool CQBInstallWizard::StartIsoDownload() {
  CheckIfBackupIsNeeded();
  std::wstring brand = kDefaultBrand;
  if (*m_existingCDVolPath && !(m_qaMode && m_qaLocalImage)) {
    const std::wstring autorun = std::wstring(m_existingCDVolPath) + L"autorun.inf";
    WCHAR value[kTextLength] = {};
    // The brand comes from the inserted device's own autorun.inf, so it passes checkedBrand before
    // it goes into the URL. A missing file or key yields the default brand.
    GetPrivateProfileStringW(L"Comment", L"brand", kDefaultBrand, value, kTextLength, autorun.c_str());
    brand = checkedBrand(value);
  }
  const std::wstring url = std::wstring(m_imageBaseUrl) + brand + L"-autorun.iso";
  if (url.size() >= kUrlLength) {
    QB_LOG(kModule, L"image url too long");
    return m_downloading;
  }
  if ((m_downloading || m_downloadComplete) && _wcsicmp(url.c_str(), m_curIsoUrl) != 0) {
    QB_LOG(kModule, L"image not verified stopping download and deleting files");
    StopIsoDownload();
    DeleteFiles(nullptr, m_isoImagePath, nullptr);
    // StopIsoDownload returns early when nothing is running and then leaves this flag set. Without
    // clearing it here, a finished image of the old URL would satisfy the next test and be used
    // for the new one.
    m_downloadComplete = false;
  }
  if (m_downloading || m_downloadComplete) return m_downloading;

  const int created = SHCreateDirectory(nullptr, m_downloadPath);
  if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS) {
    QB_LOG(kModule, L"Fail to Create Directory");
    ErrorMessage(GetActivePage(), IDS_NO_DOWNLOAD_FOLDER);
    return m_downloading;
  }
  const std::wstring name = imageFileName(url);
  const std::wstring image = std::wstring(m_downloadPath) + L"\\" + name;
  // Checked before the wcscpy calls and before any download state changes; the >= leaves room for
  // the terminator.
  if (image.size() >= kTextLength) {
    QB_LOG(kModule, L"image path too long");
    return m_downloading;
  }
  // Has to be set before DownloadFile, because OnHttpEvent drops events while it is false.
  // m_curIsoUrl, set below, is what the next call compares its URL with.
  m_downloading = true;
  m_downloadRemaining = m_downloadTime;
  wcscpy(m_isoImagePath, image.c_str());
  wcscpy(m_curIsoUrl, url.c_str());
  m_bytesDownloaded = 0;
  m_downloadStart = GetTickCount();

  std::wstring local;
  if (m_qaMode && GetSpecialConfigParams(L"localISOPath", local)) {
    QB_LOG(kModule, L"copying a local file instead of download\n");
    if (GetFileAttributesW(local.c_str()) == INVALID_FILE_ATTRIBUTES) {
      WCHAR text[1024] = {};
      StringCchPrintfW(text, 1024, L"iso file not found !\n make sure that file %s exist", local.c_str());
      MessageBoxW(nullptr, text, L"Error", MB_OK);
      ExitProcess(1);
    }
    m_downloadStart = GetTickCount();
    m_downloadComplete = CopyFiles(GetActivePage(), local.c_str(), m_isoImagePath, nullptr);
    if (m_downloadComplete) m_downloading = false;
    HANDLE file = CreateFileW(m_isoImagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      MessageBoxA(nullptr, "error opening iso file !", "Error", MB_OK);
      ExitProcess(1);
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    CloseHandle(file);
    m_isoImageSize = static_cast<ULONGLONG>(size.QuadPart) + kImageSlack;
    m_downloadEnd = GetTickCount();
    // A local copy has no announced length, so 0 limits the check to a non-empty file of whole
    // sectors.
    if (!IsImageComplete(0)) {
      FailDownload(L"local image is not a whole image");
      return m_downloading;
    }
    // The same message a real download ends with, so the page handles a local copy through the
    // same path.
    PostToActivePage(WM_QBINSTALL_DOWNLOAD_COMPLETE, 1);
    return m_downloading;
  }
  if (!m_downloadComplete) {
    const HRESULT result = DownloadFile(m_curIsoUrl, m_downloadPath, name.c_str(), true);
    if (FAILED(result)) m_downloading = false;
    QB_LOG(kModule, L"DownloadFile returned %s", HResultName(result).c_str());
  }
  return m_downloading;
}

void CQBInstallWizard::StopIsoDownload() {
  if (!m_downloading) return;
  // Cleared first: the events of the closed request are dropped.
  m_downloading = false;
  m_downloadComplete = false;
  CloseRequest();
}

// Judges the file by its length alone, not its contents; an announced length of 0 means unknown.
// With 0, 4096 bytes pass and 5000 fail (904 left over). The open does not share write access, so
// it fails, and the image counts as incomplete, while another handle still has the file open for
// writing.
bool CQBInstallWizard::IsImageComplete(ULONGLONG announcedLength) const {
  HANDLE file = CreateFileW(m_isoImagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  const bool sized = GetFileSizeEx(file, &size);
  CloseHandle(file);
  const auto bytes = static_cast<ULONGLONG>(size.QuadPart);
  return sized && bytes != 0 && bytes % kSector == 0 && (announcedLength == 0 || bytes == announcedLength);
}

// Ends a download from any state. The request is closed before the file is deleted, and the error
// is stored before the message is posted, so a page activated later can still find it in
// m_lastError.
void CQBInstallWizard::FailDownload(const wchar_t* reason) {
  QB_LOG(kModule, L"Download Failed: %s", reason);
  StopIsoDownload();
  // Both flags are cleared again because StopIsoDownload does nothing when no download is running,
  // as after a local copy that finished but failed the image check.
  m_downloading = false;
  m_downloadComplete = false;
  DeleteFiles(nullptr, m_isoImagePath, nullptr);
  m_lastError = eErrDownloadFailed;
  PostToActivePage(WM_QBINSTALL_DOWNLOAD_COMPLETE, 0);
}

void CQBInstallWizard::OnHttpEvent(DWORD status, DWORD information) {
  if (!m_downloading) return;  // a stopped or finished download
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
      if (GetStatusCode() != 200) {
        FailDownload(L"HTTP status");
        return;
      }
      // A length of 0 means the server announced none; the earlier size estimate then stays in
      // use.
      if (GetContentLength() != 0) m_isoImageSize = GetContentLength() + kImageSlack;
      QB_LOG(kModule, L"HEADERS_AVAILABLE: ISO Size = %s", std::to_wstring(m_isoImageSize).c_str());
      return;
    }
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      m_downloadEnd = GetTickCount();
      m_downloading = false;
      m_downloadComplete = false;
      // A cancelled request stores no error and posts nothing, so the page does not report it as a
      // failure.
      if (information == ERROR_WINHTTP_OPERATION_CANCELLED) {
        QB_LOG(kModule, L"HTTP Request Canceled - Download canceled");
        return;
      }
      QB_LOG(kModule, L"HTTP Request Err - Download failed");
      m_lastError = eErrDownloadFailed;
      PostToActivePage(WM_QBINSTALL_DOWNLOAD_COMPLETE, 0);
      return;
    case HTTP_EVENT_RESPONSE_COMPLETE:
      if (!IsImageComplete(GetContentLength())) {
        FailDownload(L"incomplete image");
        return;
      }
      m_downloadEnd = GetTickCount();
      // The measured time replaces the estimate. Setting the elapsed time to the same value makes
      // the download's share in ReestimateEachSecond exactly 0.
      m_downloadTime = atLeastOne(secondsSince(m_downloadStart, m_downloadEnd));
      m_downloadElapsed = m_downloadTime;
      m_downloading = false;
      m_downloadComplete = true;
      PostToActivePage(WM_QBINSTALL_DOWNLOAD_COMPLETE, 1);
      return;
    case HTTP_EVENT_PROGRESS: {
      // Projects the whole download from the average speed so far. 50,000,000 bytes in 10 s give
      // 5,000,000 bytes per second; a size of 200,000,000 then takes 40 s, with 30 remaining. The
      // two early returns avoid dividing by zero in the first second or at a speed below one byte
      // per second.
      m_bytesDownloaded = information;
      m_downloadElapsed = secondsSince(m_downloadStart, GetTickCount());
      if (m_downloadElapsed == 0) return;
      m_downloadSpeed = m_bytesDownloaded / m_downloadElapsed;
      if (m_downloadSpeed == 0) return;
      m_downloadTime = atLeastOne(m_isoImageSize / m_downloadSpeed);
      m_downloadRemaining = positive(static_cast<long long>(m_downloadTime) - m_downloadElapsed);
      return;
    }
    default:
      return;
  }
}

// ---- Device steps -------------------------------------------------------------

bool CQBInstallWizard::StartConfig() {
  // Set before the device is changed. In these steps only a successful restore clears it, so a
  // failure in between leaves the backup marked to be kept.
  m_keepBackup = true;
  m_waitingToConfig = false;
  m_configStart = GetTickCount();
  return ConfigDevice(m_selectedDeviceID, 0, m_cdSizeToConfigure, kRemainingCapacity, true);
}

HRESULT CQBInstallWizard::StartInstall() {
  m_waitingToBurn = false;
  // Set before anything can fail: BURN_COMPLETE measures from it even for a failed start, and
  // ReestimateEachSecond takes a nonzero value to mean the image write has begun.
  m_imageWriteStart = GetTickCount();
  if (!*m_isoImagePath) {
    QB_LOG(kModule, L"iso image path not found");
    return E_FAIL;
  }
  const WCHAR* drivePath = *m_existingCDVolPath ? m_existingCDVolPath : m_existingRemovableVolPath;
  if (TerminateProcessByName(kLauncher)) {
    // Must come before Quillbase.exe is closed below, since the installer path is derived from
    // that running process. The old launcher is then removed silently, and with m_autorunImage
    // set, OnTimerTick installs the new one once the device's program runs again.
    SetLauncherInstallerPath();
    RunInstaller(m_hostInstallerPath, L"/x", L"/qn");
    if (m_autorunImage) m_hostInstallerPending = true;
  } else {
    QB_LOG(kModule, L"TerminateProcessByName failed (return value false)");
  }
  if (m_domainFits) {
    WCHAR serial[kTextLength] = {};
    if (GetDeviceSerialNumber(m_selectedDeviceID, serial, kTextLength))
      CloseProcessByNameAndPathFragment(kQuillbase, serial);
    else
      QB_LOG(kModule, L"GetDeviceSerialNumber() have failed");
  }
  DeleteHiddenEntry(m_selectedDeviceID, L"QB App", L"Wait For Eject");
  return BurnCDImage(m_selectedDeviceID, m_isoImagePath, drivePath, true);
}

// Finds the running Quillbase.exe by the device's serial number and replaces the file name in its
// path: "E:\a\Quillbase.exe" becomes "E:\a\Q5LauncherSetup.msi". On false, m_hostInstallerPath
// keeps its previous value.
bool CQBInstallWizard::SetLauncherInstallerPath() {
  WCHAR serial[kTextLength] = {};
  if (!GetDeviceSerialNumber(m_selectedDeviceID, serial, kTextLength)) return false;
  WCHAR path[kTextLength] = {};
  if (!GetProcessPathByNameAndPathFragment(kQuillbase, serial, path, kTextLength)) return false;
  std::wstring installer = path;
  const auto slash = installer.find_last_of(L'\\');
  installer.resize(slash == std::wstring::npos ? 0 : slash + 1);
  installer += L"Q5LauncherSetup.msi";
  if (installer.size() >= kTextLength) return false;
  wcscpy(m_hostInstallerPath, installer.c_str());
  QB_LOG(kModule, L"launch installer path = %s", m_hostInstallerPath);
  return true;
}

// Starts msiexec and does not wait for it. True means only that the process was launched, not that
// the package was installed or removed; ShellExecuteW reports success with a value above 32.
bool CQBInstallWizard::RunInstaller(LPCWSTR msiPath, LPCWSTR command, LPCWSTR options) {
  if (!command || !msiPath || !*msiPath) return false;
  std::wstring parameters = std::wstring(command) + L" \"" + msiPath + L"\" " + (options ? options : L"");
  if (parameters.size() > kMaxInstallerParameters) {
    QB_LOG(kModule, L"installer command line too long (%u characters)", static_cast<unsigned>(parameters.size()));
    return false;
  }
  QB_LOG(kModule, L"Cmd Line Buffer = %s", parameters.c_str());
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", L"msiexec.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL));
  return result > 32;
}

// ---- Time estimates -----------------------------------------------------------

void CQBInstallWizard::ReestimateAfterBackup() {
  const DWORD seconds = secondsSince(m_backupStart, m_backupEnd);
  if (seconds == 0) return;
  m_readSpeed = std::max<ULONGLONG>(m_totalBackupSize / seconds, 1);
  m_backupTime = atLeastOne(m_totalBackupSize / m_readSpeed);
  m_writeSpeed = std::max<ULONGLONG>(GetUSBType(m_selectedDeviceID) == 1 ? m_readSpeed * 9 / 10 : m_readSpeed / 3, 1);
  m_restoreTime = atLeastOne(m_totalBackupSize / m_writeSpeed);
  m_burnTime = static_cast<DWORD>(m_isoImageSize / m_writeSpeed + 11);
  QB_LOG(kModule,
         L"Backup Complete: Backup Speed: %d  Backup Time: %d  Restore Speed: %d  Restore Time: %d  Total Time: %d  "
         L"Remaining: %d  Burn Time: %d,",
         static_cast<int>(m_readSpeed), static_cast<int>(m_backupTime), static_cast<int>(m_writeSpeed),
         static_cast<int>(m_restoreTime), static_cast<int>(m_totalTime), static_cast<int>(m_remainingTime),
         static_cast<int>(m_burnTime));
}

// Download and backup run side by side, so only the longer one counts. With 20 s elapsed, 45 s of
// download and 10 s of backup left, the base is 65; another 80 s for the later steps make a total
// of 145 and 124 remaining. Once the image write starts, the base stays at that moment and no
// longer grows with the clock. The remaining time never drops below 1.
void CQBInstallWizard::ReestimateEachSecond() {
  const DWORD elapsed = secondsSince(m_pageStartTick, GetTickCount());
  if (m_imageWriteStart != 0) {
    m_totalTime = secondsSince(m_pageStartTick, m_imageWriteStart);
  } else {
    const DWORD downloadLeft = positive(static_cast<long long>(m_downloadTime) - m_downloadElapsed);
    const DWORD backupLeft = positive(static_cast<long long>(m_backupTime) - elapsed);
    m_totalTime = elapsed + std::max(downloadLeft, backupLeft);
  }
  m_totalTime += m_reconfigurationTime + m_burnTime + m_restoreTime;
  m_remainingTime = m_totalTime > elapsed ? m_totalTime - elapsed : 1;
  if (m_remainingTime > 1) --m_remainingTime;
}

// ---- The state machine --------------------------------------------------------

void CQBInstallWizard::LockSheet(HWND page) {
  const HWND sheet = sheetOf(page);
  PostMessageW(sheet, PSM_SETWIZBUTTONS, 0, 0);
  PostMessageW(sheet, PSM_CANCELTOCLOSE, 0, 0);
  EnableMenuItem(GetSystemMenu(sheet, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
}

// The one exit of the page. m_leaving is set before the button press so that step messages still
// in the queue are ignored; PSN_WIZNEXT then picks the next page from m_lastError.
void CQBInstallWizard::Leave(HWND page) {
  m_leaving = true;
  pressButton(page, PSBTN_NEXT);
}

void CQBInstallWizard::ShowErrorAndLeave(HWND page) {
  // No step starts while the message is read.
  m_leaving = true;
  ErrorMessage(page, ErrorMessageId(m_lastError));
  Leave(page);
}

void CQBInstallWizard::FailWith(HWND page, InstallerError error) {
  m_lastError = error;
  Leave(page);
}

// The way into the steps that change the device. Callers get here once the image is complete and
// the backup, if there is one, has finished.
void CQBInstallWizard::StartDeviceStep(HWND page) {
  if (m_confirmingCancel) {
    // Started by the next tick once the question is answered with No.
    m_deferredStart = true;
    SetStatusText(page, 0);
    return;
  }
  m_deferredStart = false;
  // A refusal is posted as the failure of the step that would have come next, so OnStepComplete
  // deals with it as usual: a failed configuration leaves the page, a failed write still goes on
  // to restore or cleanup.
  if (!ReviewPlanForImage()) {
    QB_LOG(kModule, L"the install cannot go on with this image");
    if (m_reconfigurationNeeded)
      PostToActivePage(WM_QBINSTALL_CONFIG_COMPLETE, 0);
    else
      PostToActivePage(WM_QBINSTALL_BURN_COMPLETE, E_FAIL);
    return;
  }
  if (m_reconfigurationNeeded) {
    SetStatusText(page, IDS_STATUS_RECONFIGURE);
    if (!StartConfig()) PostToActivePage(WM_QBINSTALL_CONFIG_COMPLETE, 0);
    return;
  }
  StartInstallStep(page);
}

void CQBInstallWizard::StartInstallStep(HWND page) {
  SetStatusText(page, IDS_STATUS_INSTALL);
  const HRESULT result = StartInstall();
  // Only a failed start is posted here, with its HRESULT, because BURN_COMPLETE tests lParam with
  // FAILED and not as a yes or no.
  if (FAILED(result)) PostToActivePage(WM_QBINSTALL_BURN_COMPLETE, result);
}

void CQBInstallWizard::StartCleanup(HWND page) {
  SetStatusText(page, IDS_STATUS_CLEANUP);
  if (!StartFileCleanup()) PostToActivePage(WM_QBINSTALL_CLEANUP_COMPLETE, 0);
}

void CQBInstallWizard::StartRestoreOrCleanup(HWND page) {
  if (!m_doBackup) {
    StartCleanup(page);
    return;
  }
  SetStatusText(page, IDS_STATUS_RESTORE);
  if (!StartFileRestore()) PostToActivePage(WM_QBINSTALL_RESTORE_COMPLETE, 0);
}

// Starts whatever can run at once: the backup if one is needed, else the device step if the image
// is ready, else a waiting flag that DOWNLOAD_COMPLETE acts on. The download may already have run
// or failed before the page was shown, so m_lastError and m_downloadComplete are read directly and
// not only awaited as messages.
void CQBInstallWizard::ProgressActivated(HWND page) {
  setButtons(page, 0);
  if (m_lastError != eErrOk) {
    ShowErrorAndLeave(page);
    return;
  }
  m_pageStartTick = GetTickCount();
  StartIsoDownload();
  if (m_downloading) SetStatusText(page, IDS_STATUS_DOWNLOAD);
  if (m_downloadComplete) LockSheet(page);

  // Read before any device step, so that CONFIG_COMPLETE can write the entry back if it is gone
  // after the reconfiguration. The vector is cut to the real length because its size is the length
  // written later.
  m_preservedEntry.assign(kPreservedEntryLength, 0);
  DWORD length = kPreservedEntryLength;
  m_hasPreservedEntry = ReadHiddenBinary(m_selectedDeviceID, L"MRVT", L"W", m_preservedEntry.data(), length) &&
                        length <= kPreservedEntryLength;
  m_preservedEntry.resize(m_hasPreservedEntry ? length : 0);
  if (!m_hasPreservedEntry) QB_LOG(kModule, L"no MRVT W entry to preserve");

  // The old launcher's copy on the removable domain.
  if (*m_existingRemovableVolPath) {
    const std::wstring launcher = std::wstring(m_existingRemovableVolPath) + kLauncher;
    const DWORD attributes = GetFileAttributesW(launcher.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      // DeleteFileW refuses a read-only file, so the attribute goes first. A failure is only
      // logged; the install does not depend on this deletion.
      if (!SetFileAttributesW(launcher.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
        QB_LOG(kModule, L"fail to remove attribute FILE_ATTRIBUTE_READONLY from file %s", launcher.c_str());
      if (DeleteFileW(launcher.c_str()))
        QB_LOG(kModule, L"file %s deleted successfully", launcher.c_str());
      else
        QB_LOG(kModule, L"fail to delete file %s", launcher.c_str());
    }
  }

  if (m_doBackup) {
    SetStatusText(page, m_downloading ? IDS_STATUS_DOWNLOAD_AND_BACKUP : IDS_STATUS_BACKUP);
    if (!StartFileBackup()) PostToActivePage(WM_QBINSTALL_BACKUP_COMPLETE, 0);
  } else if (m_downloadComplete) {
    StartDeviceStep(page);
  } else if (m_reconfigurationNeeded) {
    m_waitingToConfig = true;
  } else {
    m_waitingToBurn = true;
  }
  UpdateProgress(page);
  SetTimer(page, kTimerId, kTimerPeriod, nullptr);
}

// Each case records how its step ended and starts the next: backup, reconfiguration if needed,
// image write, restore if there was a backup, cleanup. The download runs beside the first of
// these. lParam is nonzero for success except in BURN_COMPLETE, where it is an HRESULT.
INT_PTR CQBInstallWizard::OnStepComplete(HWND page, UINT message, LPARAM lParam) {
  const bool connected = IsConnected(m_selectedDeviceID);
  switch (message) {
    case WM_QBINSTALL_BACKUP_COMPLETE:
      m_backupEnd = GetTickCount();
      if (lParam) ReestimateAfterBackup();
      if (!lParam || !connected) {
        FailWith(page, lParam ? eErrDisconnected : eErrBackupFailed);
      } else if (m_downloadComplete) {
        StartDeviceStep(page);
      } else {
        // The backup finished first. The flag tells DOWNLOAD_COMPLETE which step is waiting for
        // the image.
        SetStatusText(page, IDS_STATUS_DOWNLOAD);
        (m_reconfigurationNeeded ? m_waitingToConfig : m_waitingToBurn) = true;
      }
      return 0;
    case WM_QBINSTALL_DOWNLOAD_COMPLETE:
      if (!lParam) {
        m_lastError = eErrDownloadFailed;
        ShowErrorAndLeave(page);
      } else if (!connected) {
        FailWith(page, eErrDisconnected);
      } else {
        LockSheet(page);
        // With neither flag set the backup is still running; BACKUP_COMPLETE will then find
        // m_downloadComplete set and start the device step itself. So whichever of the two ends
        // last starts it.
        if (m_waitingToConfig || m_waitingToBurn)
          StartDeviceStep(page);
        else if (m_doBackup)
          SetStatusText(page, IDS_STATUS_BACKUP);
      }
      return 0;
    case WM_QBINSTALL_CONFIG_COMPLETE: {
      m_configEnd = GetTickCount();
      m_reconfigurationTime = secondsSince(m_configStart, m_configEnd);
      if (!lParam || !connected) {
        FailWith(page, lParam ? eErrDisconnected : eErrConfigFailed);
        return 0;
      }
      if (!m_downloadComplete) {
        SetStatusText(page, IDS_STATUS_DOWNLOAD);
        m_waitingToBurn = true;
        return 0;
      }
      std::vector<BYTE> entry(kPreservedEntryLength);
      DWORD length = kPreservedEntryLength;
      // The saved entry is written back only when the device no longer returns one, so an entry
      // that survived is not overwritten. A failed write is logged and the install goes on.
      if (!ReadHiddenBinary(m_selectedDeviceID, L"MRVT", L"W", entry.data(), length) && m_hasPreservedEntry &&
          !WriteHiddenBinary(m_selectedDeviceID, L"MRVT", L"W", m_preservedEntry.data(),
                             static_cast<DWORD>(m_preservedEntry.size())))
        QB_LOG(kModule, L"fail to write back the MRVT W entry");
      StartInstallStep(page);
      return 0;
    }
    case WM_QBINSTALL_BURN_COMPLETE:
      m_imageWriteEnd = GetTickCount();
      m_burnTime = secondsSince(m_imageWriteStart, m_imageWriteEnd) + 9;
      // The error is stored but does not end the install here. It stays in m_lastError through
      // restore and cleanup, and PSN_WIZNEXT then leads to the failure page even if both succeed.
      if (FAILED(static_cast<HRESULT>(lParam)))
        m_lastError = eErrCDBurnFailed;
      else if (!connected)
        m_lastError = eErrDisconnected;
      // The data goes back even after a failed write.
      StartRestoreOrCleanup(page);
      return 0;
    case WM_QBINSTALL_RESTORE_COMPLETE:
      if (!lParam || !connected) {
        m_lastError = lParam ? eErrDisconnected : eErrRestoreFailed;
        // A failed restore skips the cleanup and keeps the backup, which may hold the only full
        // copy of the user's data.
        m_keepBackup = true;
        Leave(page);
        return 0;
      }
      m_keepBackup = false;
      StartCleanup(page);
      return 0;
    case WM_QBINSTALL_CLEANUP_COMPLETE:
      if (!lParam || !connected) {
        // The cleanup error replaces the earlier one, so the earlier one is logged first or it
        // would be lost.
        if (m_lastError != eErrOk) {
          std::wstring earlier;
          GetLastErrorName(earlier);
          QB_LOG(kModule, L"cleanup failed after %s", earlier.c_str());
        }
        m_lastError = eErrCleanupFailed;
      }
      Leave(page);
      return 0;
    default:
      return 0;
  }
}

void CQBInstallWizard::OnTimerTick(HWND page) {
  // Picks up the start that StartDeviceStep put off while the cancel question was open; an error
  // stored in the meantime stops it.
  if (m_deferredStart && !m_confirmingCancel && m_lastError == eErrOk) StartDeviceStep(page);
  ReestimateEachSecond();
  UpdateProgress(page);
  if (!m_hostInstallerPending) return;
  WCHAR serial[kTextLength] = {};
  WCHAR path[kTextLength] = {};
  // The new launcher can be installed only once Quillbase.exe runs from the device again, so this
  // is tried on each tick until the process is found. The flag is cleared whatever RunInstaller
  // returns, so there is a single attempt.
  if (GetDeviceSerialNumber(m_selectedDeviceID, serial, kTextLength) && *serial &&
      GetProcessPathByNameAndPathFragment(kQuillbase, serial, path, kTextLength)) {
    RunInstaller(m_hostInstallerPath, L"/i", L"/qn");
    m_hostInstallerPending = false;
  }
}

INT_PTR CQBInstallWizard::Page6Handler(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SendDlgItemMessageW(page, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, static_cast<LPARAM>(m_totalTime));
      SendDlgItemMessageW(page, IDC_PROGRESS_WARNING, STM_SETICON,
                          reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_EXCLAMATION)), 0);
      return TRUE;
    case WM_SETCURSOR:
      SetCursor(LoadCursorW(nullptr, IDC_WAIT));
      // A dialog procedure hands back the WM_SETCURSOR result through DWLP_MSGRESULT; TRUE ends
      // the processing, so the wait cursor is not replaced by the default one.
      SetWindowLongPtrW(page, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_TIMER:
      if (wParam == kTimerId) OnTimerTick(page);
      return 0;
    case vorn::WM_UFD_CONNECTED:
      QB_LOG(kModule, L"device %u connected during the install", static_cast<DWORD>(wParam));
      return 0;
    case vorn::WM_UFD_DISCONNECTED:
      // From the image write on, the write and the later steps check the
      // drive themselves.
      if (static_cast<DWORD>(wParam) != m_selectedDeviceID || IsBurning() || m_leaving) return 0;
      FailWith(page, eErrDisconnected);
      return 0;
    case WM_QBINSTALL_BACKUP_COMPLETE:
    case WM_QBINSTALL_DOWNLOAD_COMPLETE:
    case WM_QBINSTALL_CONFIG_COMPLETE:
    case WM_QBINSTALL_BURN_COMPLETE:
    case WM_QBINSTALL_RESTORE_COMPLETE:
    case WM_QBINSTALL_CLEANUP_COMPLETE:
      // Once leaving (a failure, or the end), no step starts any more.
      if (m_leaving) return 0;
      return OnStepComplete(page, message, lParam);
    case WM_NOTIFY:
      break;
    default:
      return 0;
  }
  switch (notificationOf(message, lParam)) {
    case PSN_SETACTIVE:
      ProgressActivated(page);
      return 0;
    case PSN_WIZNEXT:
      // 0 lets the sheet move to the following page; any stored error diverts to the failure page.
      return m_lastError != eErrOk ? jumpTo(page, IDD_FAILED) : 0;
    case PSN_KILLACTIVE:
      for (int wait = 0; wait < 5 && m_hostInstallerPending; ++wait) Sleep(1000);
      KillTimer(page, kTimerId);
      return 0;
    case PSN_QUERYCANCEL:
      return HandleCancel(page, reinterpret_cast<const NMHDR*>(lParam), IDD_PROGRESS);
    default:
      return 0;
  }
}
