// The wizard's pages other than the progress page: welcome, licence, drive
// selection, backup options, confirmation, finish and failure, and the text
// routines they share.
#include <algorithm>
#include <cwchar>

#include "logging/HlvnLogging.h"
#include "shell/ShellUtilities.h"
#include "vorn/WMListening.h"
#include "wizard/PageTools.h"
#include "wizard/QBInstallWizard.h"
#include "wizard/resource.h"

using namespace page_tools;

namespace {

constexpr wchar_t kModule[] = L"CQBInstallWizard";
constexpr int kTextLength = MAX_PATH;
constexpr LANGID kEnglish = 1033;
constexpr int kOsWindows2000 = 1;
constexpr int kOsVista = 4;

// Text beyond 259 characters is cut. A missing string gives an empty one, which callers such as
// FormatResourceString take as the sign of failure.
std::wstring loadString(UINT id) {
  WCHAR text[kTextLength] = {};
  return LoadStringW(nullptr, id, text, kTextLength) > 0 ? text : L"";
}

// "3 MB" from a whole mebibyte on, else "900 KB".
std::wstring sizeText(ULONGLONG bytes) {
  // The division rounds down: 1572864 bytes give "1 MB" and 1048575 bytes give "1023 KB".
  WCHAR text[64] = {};
  if (bytes / 0x100000 != 0)
    StringCchPrintfW(text, 64, L"%llu MB", bytes / 0x100000);
  else
    StringCchPrintfW(text, 64, L"%llu KB", bytes / 1024);
  return text;
}

// Code 1 is refused even to an administrator. Code 4 is let through without administrator rights,
// and GetOsVersion gives it for the whole 6.x range; other systems need those rights.
bool machineAllowed(int osVersion) {
  if (osVersion == kOsWindows2000) return false;
  return IsUserAnAdmin() || osVersion == kOsVista;
}

}  // namespace

// ---- Texts --------------------------------------------------------------------

void CQBInstallWizard::SetDlgItemString(HWND window, int control, UINT stringId) {
  SetDlgItemTextW(window, control, loadString(stringId).c_str());
}

void CQBInstallWizard::SetDlgItemFormattedString(HWND window, int control, UINT stringId) {
  std::wstring text;
  // The title is the string's single insert, %1. If formatting fails, the text is empty and the
  // control is cleared.
  FormatResourceString(stringId, {IDS_TITLE}, text);
  SetDlgItemTextW(window, control, text.c_str());
}

// Loads the format and its arguments from the resources and lets FormatMessageW fill in the
// inserts. The format must not use more inserts than there are ids, because the function would
// read past the pointer array. False leaves `text` empty.
bool CQBInstallWizard::FormatResourceString(UINT stringId, const std::vector<UINT>& argumentIds, std::wstring& text) {
  text.clear();
  const std::wstring format = loadString(stringId);
  if (format.empty()) return false;
  std::vector<std::wstring> arguments;
  for (const UINT id : argumentIds) arguments.push_back(loadString(id));
  // The pointers are taken in a second pass, once the strings have stopped moving. A push_back
  // that grows `arguments` can relocate short strings and leave pointers taken earlier dangling.
  std::vector<DWORD_PTR> pointers;
  for (const auto& argument : arguments) pointers.push_back(reinterpret_cast<DWORD_PTR>(argument.c_str()));
  WCHAR formatted[1024] = {};
  // With FORMAT_MESSAGE_ARGUMENT_ARRAY the last parameter is read as an array of DWORD_PTR, hence
  // the cast from the vector's data. A result that does not fit 1024 characters fails instead of
  // being cut.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, format.c_str(), 0, 0,
                                      formatted, 1024, reinterpret_cast<va_list*>(pointers.data()));
  if (length == 0) return false;
  text.assign(formatted, length);
  return true;
}

// Splits the seconds into hours, minutes and seconds: 3725 gives 1, 2 and 5. The seconds part is
// shown even when it is 0, so the control does not end up with a bare label.
void CQBInstallWizard::SetTimeText(HWND window, int control, UINT labelId, DWORD seconds) {
  const DWORD hours = seconds / 3600;
  const DWORD minutes = seconds / 60 % 60;
  const DWORD rest = seconds % 60;
  const auto part = [](DWORD value, UINT singular, UINT plural) {
    return std::to_wstring(value) + L" " + loadString(value == 1 ? singular : plural);
  };
  std::wstring text = loadString(labelId);
  if (hours > 0) text += part(hours, IDS_HOUR, IDS_HOURS) + L"  ";
  // Zero minutes are shown once there are hours, so 3605 reads as 1 hour, 0 minutes and 5 seconds.
  if (minutes > 0 || hours > 0) text += part(minutes, IDS_MINUTE, IDS_MINUTES) + L"  ";
  text += part(rest, IDS_SECOND, IDS_SECONDS);
  if (text.size() > kTextLength) text.resize(kTextLength);
  SetDlgItemTextW(window, control, text.c_str());
}

// Collects the file's bytes in chunks and converts them from UTF-8 in one go at the end, so that a
// character split between two chunks is not broken. False leaves `text` empty.
bool CQBInstallWizard::ReadTextFileContent(const std::wstring& path, std::wstring& text) {
  text.clear();
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    QB_LOG(kModule, L"can't find EULA file [%s]", path.c_str());
    return false;
  }
  // A licence is a few pages; a file past this bound is not one.
  constexpr std::size_t kMaxBytes = 4 << 20;
  std::string bytes;
  char chunk[4096];
  DWORD read = 0;
  bool ok = true;
  do {
    // The size is tested before the append, so the string does not grow past the bound of 4 MiB.
    if (!ReadFile(file, chunk, sizeof chunk, &read, nullptr) || bytes.size() + read > kMaxBytes) {
      ok = false;
      break;
    }
    // A chunk that is not full marks the end of the file. A file of exactly 4096 bytes takes a
    // second read, which brings 0 bytes and ends the loop.
    bytes.append(chunk, read);
  } while (read == sizeof chunk);
  CloseHandle(file);
  if (!ok) {
    QB_LOG(kModule, L"can't read EULA file [%s]", path.c_str());
    return false;
  }
  // An empty file is a success; MultiByteToWideChar would report a length of 0 as an error.
  if (bytes.empty()) return true;
  // The first call measures and the second fills. The byte count is passed explicitly, so the
  // result has no terminator counted into its length.
  const int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) return false;
  text.resize(static_cast<std::size_t>(length));
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), length);
  return true;
}

// ---- Drives -------------------------------------------------------------------

bool CQBInstallWizard::IsInstallableDevice(DWORD deviceId) const {
  return IsQ5Device(deviceId) && !IsTarrowbyDevice(deviceId) && !IsTambleDevice(deviceId);
}

// Returns 0 when no connected drive qualifies, and callers test for that value.
DWORD CQBInstallWizard::FirstInstallableDevice() const {
  for (const DWORD id : GetConnectedDevices())
    if (IsInstallableDevice(id)) return id;
  return 0;
}

// Rebuilds the list from the connected drives. The device id travels as the item's data, so the
// Next step of page 3 can read it back from the selected row without relying on the order of the
// rows.
void CQBInstallWizard::RefreshDeviceList(HWND page) {
  const HWND list = GetDlgItem(page, IDC_DRIVE_LIST);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  std::vector<DWORD> listed;
  for (const DWORD id : GetConnectedDevices()) {
    // An id that comes up twice is listed once; `listed` holds the ids that made it into the list.
    if (std::find(listed.begin(), listed.end(), id) != listed.end() || !IsInstallableDevice(id)) continue;
    std::wstring path;
    // The CD volume's path names the drive where there is one, else the removable volume's. A
    // drive with neither is left out, as there is nothing to show for it.
    if (!GetCDVolumePath(id, path) || path.empty()) GetRemovableVolumePath(id, path);
    if (path.empty()) continue;
    const std::wstring text = L"Drive " + path;
    const LRESULT item = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // LB_ADDSTRING reports errors as negative values, which must not be used as an index for the
    // data.
    if (item < 0) continue;
    SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(item), static_cast<LPARAM>(id));
    listed.push_back(id);
  }
  const auto count = static_cast<DWORD>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  // Keeps the earlier row if it still exists, else takes the first: row 2 of a list that has
  // shrunk to 2 entries becomes row 0.
  SendMessageW(list, LB_SETCURSEL, m_selectedListIndex < count ? m_selectedListIndex : 0, 0);
}

// Shows size and time of the backup and withdraws Next when the PC or the drive lacks space for
// it. Both tests apply only while the user wants a backup. It reads m_lastBackupChoice, so the
// choice must be stored before the call.
void CQBInstallWizard::RefreshBackupInfo(HWND page) {
  m_deviceCapacity = GetDeviceCapacity(m_selectedDeviceID);
  ULARGE_INTEGER available{}, total{}, free{};
  // A failed query counts as no free space, which keeps Next away for as long as a backup is
  // chosen.
  if (!GetDiskFreeSpaceExW(m_appDataPath, &available, &total, &free)) available.QuadPart = 0;
  const ULONGLONG freeOnPc = available.QuadPart;

  SetDlgItemTextW(page, IDC_BACKUP_SIZE, (loadString(IDS_BACKUP_SIZE) + sizeText(m_totalBackupSize)).c_str());
  SetTimeText(page, IDC_BACKUP_TIME, IDS_BACKUP_TIME, m_backupTime + m_restoreTime);
  SetDlgItemTextW(page, IDC_EXTRA_SPACE, L"");
  LPARAM buttons = PSWIZB_BACK | PSWIZB_NEXT;

  ULONGLONG extra = 0;
  const bool pcTooSmall = m_lastBackupChoice && m_totalBackupSize >= freeOnPc;
  if (pcTooSmall) {
    // pcTooSmall guarantees that the size is not below the free space, so the subtraction cannot
    // wrap: 700 MB of data with 500 MB free gives 200 MB.
    extra = m_totalBackupSize - freeOnPc;
    buttons = PSWIZB_BACK;
  }
  show(page, IDC_PC_SPACE_WARNING, pcTooSmall);
  enable(page, IDC_BACKUP_TIME, m_lastBackupChoice);
  enable(page, IDC_BACKUP_SIZE, m_lastBackupChoice);
  const bool driveTooSmall = m_lastBackupChoice && m_extraRestoreSpaceNeeded != 0;
  if (driveTooSmall) {
    // The larger shortage is shown, not the sum, since the two concern different disks: 200 MB on
    // the PC and 300 MB on the drive give 300 MB.
    extra = std::max(extra, m_extraRestoreSpaceNeeded);
    buttons = PSWIZB_BACK;
  }
  show(page, IDC_DRIVE_SPACE_WARNING, driveTooSmall);
  if (extra != 0 && m_lastBackupChoice)
    SetDlgItemTextW(page, IDC_EXTRA_SPACE, (loadString(IDS_EXTRA_SPACE) + sizeText(extra)).c_str());
  setButtons(page, buttons);
}

// ---- Page 1: welcome ----------------------------------------------------------

INT_PTR CQBInstallWizard::Page1Handler(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  const bool allowed = machineAllowed(GetOsVersion());
  switch (message) {
    case WM_INITDIALOG: {
      setTitleFont(page, IDC_TITLE, GetTitleFont());
      const HWND sheet = sheetOf(page);
      const HANDLE icon =
          LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_QBINSTALLER), IMAGE_ICON, 32, 32, LR_SHARED);
      SendMessageW(sheet, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
      SetDlgItemString(sheet, ID_WIZBACK, IDS_BACK);
      SetDlgItemString(sheet, ID_WIZNEXT, IDS_NEXT);
      SetDlgItemString(sheet, IDCANCEL, IDS_CANCEL);
      return TRUE;
    }
    case WM_NOTIFY:
      if (notificationOf(message, lParam) == PSN_SETACTIVE) {
        WelcomeActivated(page, allowed);
        return 0;
      }
      // On a machine that is not allowed, Cancel skips HandleCancel; returning 0 lets the sheet
      // close.
      if (notificationOf(message, lParam) == PSN_QUERYCANCEL && allowed)
        return HandleCancel(page, reinterpret_cast<const NMHDR*>(lParam), IDD_WELCOME);
      return 0;
    case vorn::WM_UFD_CONNECTED:
    case vorn::WM_UFD_UPDATED:
      WelcomeDeviceArrived(page, static_cast<DWORD>(wParam), allowed);
      return 0;
    case vorn::WM_UFD_DISCONNECTED:
      // Nothing changes while another drive of the platform remains. After the last one, the
      // message tells a PC with other drives from one with none.
      if (GetNumConnectedDevices(DEVICES_PLATFORM) != 0) return 0;
      SetDlgItemString(page, IDC_MACHINE_MESSAGE,
                       GetNumConnectedDevices(DEVICES_ALL) != 0 ? IDS_NOT_MAKERS_DRIVE : IDS_NO_DRIVE);
      show(page, IDC_CONTINUE, false);
      setButtons(page, 0);
      return 0;
    default:
      return 0;
  }
}

// Judges the machine first, then the connected drives, and stops at the first reason to refuse.
// Next is offered at the top and withdrawn further down; the button messages are posted in order,
// so the last one holds.
void CQBInstallWizard::WelcomeActivated(HWND page, bool allowed) {
  setButtons(page, PSWIZB_NEXT);
  show(page, IDC_CONTINUE, true);
  bool refused = true;
  if (GetOsVersion() == kOsWindows2000) {
    SetDlgItemTextW(page, IDC_DESCRIPTION, L"");
    SetDlgItemFormattedString(page, IDC_MACHINE_MESSAGE, IDS_UNSUPPORTED_SYSTEM);
  } else if (!allowed) {
    SetDlgItemString(page, IDC_MACHINE_MESSAGE, IDS_NO_ADMIN);
  } else if (GetNumConnectedDevices(DEVICES_ALL) == 0) {
    SetDlgItemString(page, IDC_MACHINE_MESSAGE, IDS_NO_DRIVE);
  } else if (const UINT platform = GetNumConnectedDevices(DEVICES_PLATFORM); platform == 0) {
    SetDlgItemString(page, IDC_MACHINE_MESSAGE, IDS_NOT_MAKERS_DRIVE);
  } else if (platform == GetNumConnectedDevices(DEVICES_TAMBLE)) {
    SetDlgItemString(page, IDC_MACHINE_MESSAGE, IDS_NOT_SUPPORTED);
  } else if (IsLoggedIn()) {
    SetDlgItemString(page, IDC_MACHINE_MESSAGE, IDS_READY);
    // The download begins while the user is still on this page, so that it can run alongside the
    // later steps.
    StartIsoDownload();
    refused = false;
  } else {
    // A locked drive ends the method here, before the Internet test, and leaves its message in
    // place of Continue.
    SetDlgItemString(page, IDC_MACHINE_MESSAGE, IDS_LOCKED);
    show(page, IDC_CONTINUE, false);
    setButtons(page, 0);
    return;
  }
  if (refused) {
    show(page, IDC_CONTINUE, false);
    setButtons(page, 0);
  }
  SetDlgItemTextW(page, IDC_INTERNET_MESSAGE, L"");
  // This comes last and overrides an accepted drive: without a connection Next stays unavailable.
  if (!IsInternetConnected()) {
    SetDlgItemString(page, IDC_INTERNET_MESSAGE, IDS_NO_INTERNET);
    setButtons(page, 0);
    show(page, IDC_CONTINUE, false);
  }
}

// In QA mode a configured language comes first, else the one stored on the drive counts. A
// language that differs from the current one relaunches the wizard; an equal one does nothing, so
// repeated device messages cause no further relaunch.
void CQBInstallWizard::ChooseLanguage(HWND page, DWORD deviceId) {
  int qaLanguage = 0;
  if (m_qaMode && GetSpecialConfigParamInt(L"LANGID", qaLanguage) && qaLanguage != 0 && qaLanguage != kEnglish &&
      qaLanguage != m_uiLanguage) {
    QB_LOG(kModule, L"LANGID %d was set from qa.ini", qaLanguage);
    RelaunchInLanguage(page, static_cast<LANGID>(qaLanguage));
    return;
  }
  int language = 0;
  if (!ReadHiddenInt(deviceId, L"QB App", L"Language", language)) return;
  // English on a wizard without a language yet is adopted in place, without a relaunch.
  if (m_uiLanguage == 0 && language == kEnglish) {
    m_uiLanguage = kEnglish;
  } else if (language > 0 && language <= 0xFFFF && language != m_uiLanguage) {
    QB_LOG(kModule, L"LANGID %d was set from the drive", language);
    RelaunchInLanguage(page, static_cast<LANGID>(language));
  }
}

// Judges the one drive that the message names, whereas WelcomeActivated judges the connected
// drives as a whole. Branches that leave `next` false end with Next and Continue withdrawn; the
// two early returns leave the page as it was.
void CQBInstallWizard::WelcomeDeviceArrived(HWND page, DWORD deviceId, bool allowed) {
  ChooseLanguage(page, deviceId);
  bool next = false;
  if (GetOsVersion() == kOsWindows2000) {
    SetDlgItemTextW(page, IDC_DESCRIPTION, L"");
    SetDlgItemFormattedString(page, IDC_MACHINE_MESSAGE, IDS_UNSUPPORTED_SYSTEM);
  } else if (!allowed) {
    SetDlgItemString(page, IDC_MACHINE_MESSAGE, IDS_NO_ADMIN);
  } else if (IsTambleDevice(deviceId)) {
    m_selectedDeviceID = deviceId;
    SetDlgItemString(page, IDC_MACHINE_MESSAGE, IDS_NOT_SUPPORTED);
  } else if (!IsQ5Device(deviceId) || IsTarrowbyDevice(deviceId)) {
    // An unsuitable drive does not disturb the page while a suitable one is connected.
    if (FirstInstallableDevice() != 0) return;
    SetDlgItemString(page, IDC_MACHINE_MESSAGE, IDS_NOT_MAKERS_DRIVE);
  } else {
    // Must be set before the two checks below, because AreAllDrivesMounted and IsLoggedIn work on
    // m_selectedDeviceID.
    m_selectedDeviceID = deviceId;
    if (!AreAllDrivesMounted()) {
      // The volumes of one drive can arrive one after another. A later connect or update message
      // enters this method again and repeats the count.
      QB_LOG(kModule, L"Not all luns arrived yet - waiting ");
      return;
    }
    if (IsLoggedIn()) {
      SetDlgItemString(page, IDC_MACHINE_MESSAGE, IDS_READY);
      show(page, IDC_CONTINUE, true);
      StartIsoDownload();
      setButtons(page, PSWIZB_NEXT);
      next = true;
    } else {
      SetDlgItemString(page, IDC_MACHINE_MESSAGE, IDS_LOCKED);
    }
  }
  if (!next) {
    setButtons(page, 0);
    show(page, IDC_CONTINUE, false);
  }
}

// ---- Page 2: licence ----------------------------------------------------------

INT_PTR CQBInstallWizard::Page2Handler(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      setTitleFont(page, IDC_LICENSE_TITLE, GetTitleFont());
      std::wstring licence;
      if (!ReadTextFileContent(GetQAConfigFilePath(loadString(IDS_LICENSE_FILE).c_str()), licence)) {
        // Without the licence text the wizard cannot go on. The flag is set before the press is
        // posted, so the cancel handling that follows finds it.
        m_silentExit = true;
        pressButton(page, PSBTN_CANCEL);
        return TRUE;
      }
      SetDlgItemTextW(page, IDC_LICENSE_TEXT, licence.c_str());
      return TRUE;
    }
    case WM_COMMAND:
      // Next becomes available by accepting and is taken away again by declining.
      if (clickedButton(message, wParam) == IDC_ACCEPT) setButtons(page, PSWIZB_BACK | PSWIZB_NEXT);
      if (clickedButton(message, wParam) == IDC_DECLINE) setButtons(page, PSWIZB_BACK);
      return 0;
    case vorn::WM_UFD_DISCONNECTED:
      BackOnSelectedDeviceGone(page);
      return 0;
    case WM_NOTIFY:
      break;
    default:
      return 0;
  }
  switch (notificationOf(message, lParam)) {
    case PSN_SETACTIVE:
      // On a return to this page an earlier acceptance holds. Otherwise Decline is preset, so that
      // going on takes a deliberate click.
      if (IsDlgButtonChecked(page, IDC_ACCEPT) == BST_CHECKED) {
        setButtons(page, PSWIZB_BACK | PSWIZB_NEXT);
      } else {
        CheckRadioButton(page, IDC_ACCEPT, IDC_DECLINE, IDC_DECLINE);
        setButtons(page, PSWIZB_BACK);
      }
      return 0;
    case PSN_WIZNEXT: {
      const UINT drives = GetNumConnectedDevices(DEVICES_PLATFORM);
      if (drives == 0) {
        ErrorMessage(page, IDS_NO_DRIVE_ON_NEXT);
        return jumpTo(page, IDD_WELCOME);
      }
      // With several drives, 0 lets the sheet move to its next page; with a single one the
      // selection is skipped by a jump.
      if (drives > 1) return 0;
      // The one drive that page 1 let through, not another maker's.
      if (m_selectedDeviceID == 0 || !IsConnected(m_selectedDeviceID)) m_selectedDeviceID = FirstInstallableDevice();
      return jumpTo(page, ChooseBackupPage());
    }
    case PSN_QUERYCANCEL:
      return HandleCancel(page, reinterpret_cast<const NMHDR*>(lParam), IDD_LICENSE);
    default:
      return 0;
  }
}

// Runs the analysis for the selected drive, so m_selectedDeviceID must be set. m_doBackup starts
// as the need for a backup; page 4 may then change it, while a jump to the confirmation leaves it
// false.
UINT CQBInstallWizard::ChooseBackupPage() {
  CheckIfBackupIsNeeded();
  m_doBackup = m_backupNeeded;
  return m_backupNeeded ? IDD_BACKUP : IDD_CONFIRM;
}

// The removal of another drive is ignored. Otherwise the error is stored before Back is pressed,
// because the Back handler of page 5 reads it to choose its target; page 4 clears it.
void CQBInstallWizard::BackOnSelectedDeviceGone(HWND page) {
  if (IsConnected(m_selectedDeviceID)) return;
  m_lastError = eErrDisconnected;
  pressButton(page, PSBTN_BACK);
}

// ---- Page 3: drive selection --------------------------------------------------

INT_PTR CQBInstallWizard::Page3Handler(HWND page, UINT message, WPARAM, LPARAM lParam) {
  switch (message) {
    case vorn::WM_UFD_CONNECTED:
    case vorn::WM_UFD_UPDATED:
      RefreshDeviceList(page);
      SetDlgItemTextW(page, IDC_DRIVE_MESSAGE, L"");
      setButtons(page, PSWIZB_BACK | PSWIZB_NEXT);
      return 0;
    case vorn::WM_UFD_DISCONNECTED:
      RefreshDeviceList(page);
      if (GetNumConnectedDevices(DEVICES_PLATFORM) == 0) {
        SetDlgItemString(page, IDC_DRIVE_MESSAGE, IDS_NO_DRIVE);
        setButtons(page, PSWIZB_BACK);
      }
      return 0;
    case WM_NOTIFY:
      break;
    default:
      return 0;
  }
  switch (notificationOf(message, lParam)) {
    case PSN_SETACTIVE:
      RefreshDeviceList(page);
      if (GetNumConnectedDevices(DEVICES_PLATFORM) != 0) {
        SetDlgItemTextW(page, IDC_DRIVE_MESSAGE, L"");
        setButtons(page, PSWIZB_BACK | PSWIZB_NEXT);
      } else {
        SetDlgItemString(page, IDC_DRIVE_MESSAGE, IDS_NO_DRIVE);
        setButtons(page, PSWIZB_BACK);
      }
      return 0;
    case PSN_WIZNEXT: {
      const HWND list = GetDlgItem(page, IDC_DRIVE_LIST);
      const LRESULT selection = SendMessageW(list, LB_GETCURSEL, 0, 0);
      if (selection != LB_ERR) {
        m_selectedListIndex = static_cast<DWORD>(selection);
        // The analysis works on this device, so the id has to be stored before
        // CheckIfBackupIsNeeded is called.
        m_selectedDeviceID = static_cast<DWORD>(SendMessageW(list, LB_GETITEMDATA, selection, 0));
        CheckIfBackupIsNeeded();
        // LB_GETTEXT takes no buffer size, so the length is tested first; 260 characters or more
        // would leave no place for the terminator.
        const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, selection, 0);
        if (length < 0 || length >= static_cast<LRESULT>(kTextLength) ||
            SendMessageW(list, LB_GETTEXT, selection, reinterpret_cast<LPARAM>(m_selectedDriveText)) == LB_ERR)
          m_selectedDeviceID = 0;
      }
      if (m_backupNeeded) return 0;
      // Without a need for a backup, page 4 and its choice are skipped, so the answer is set here.
      m_doBackup = false;
      return jumpTo(page, IDD_CONFIRM);
    }
    case PSN_QUERYCANCEL:
      return HandleCancel(page, reinterpret_cast<const NMHDR*>(lParam), IDD_SELECT_DRIVE);
    default:
      return 0;
  }
}

// ---- Page 4: backup options ---------------------------------------------------

INT_PTR CQBInstallWizard::Page4Handler(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const int button = clickedButton(message, wParam);
      if (button == IDC_BACKUP_YES || button == IDC_BACKUP_NO) {
        // The click is stored before the refresh, which derives warnings and buttons from it:
        // choosing No brings Next back when space was the obstacle.
        m_lastBackupChoice = button == IDC_BACKUP_YES;
        RefreshBackupInfo(page);
      }
      return 0;
    }
    case vorn::WM_UFD_DISCONNECTED:
      BackOnSelectedDeviceGone(page);
      return 0;
    case WM_NOTIFY:
      break;
    default:
      return 0;
  }
  switch (notificationOf(message, lParam)) {
    case PSN_SETACTIVE:
      RefreshBackupInfo(page);
      CheckRadioButton(page, IDC_BACKUP_YES, IDC_BACKUP_NO, m_lastBackupChoice ? IDC_BACKUP_YES : IDC_BACKUP_NO);
      return 0;
    case PSN_WIZNEXT:
      if (IsDlgButtonChecked(page, IDC_BACKUP_YES) == BST_CHECKED) {
        m_doBackup = true;
        if (m_extraRestoreSpaceNeeded != 0) ErrorMessage(page, IDS_DRIVE_TOO_SMALL);
        return 0;
      }
      // Going on without a backup needs a Yes; with another answer -1 keeps the page open.
      if (WarningYesNoMessage(page, IDS_NO_BACKUP_WARNING) != IDYES) return jumpTo(page, -1);
      m_doBackup = false;
      return 0;
    case PSN_WIZBACK:
      // Clears a disconnection that BackOnSelectedDeviceGone stored, so that it does not steer a
      // later step.
      m_lastError = eErrOk;
      // Back returns to the page that led here: the selection with several drives, else the
      // licence, as a single drive skips the selection.
      return jumpTo(page, GetNumConnectedDevices(DEVICES_PLATFORM) > 1 ? IDD_SELECT_DRIVE : IDD_LICENSE);
    case PSN_QUERYCANCEL:
      return HandleCancel(page, reinterpret_cast<const NMHDR*>(lParam), IDD_BACKUP);
    default:
      return 0;
  }
}

// ---- Page 5: confirmation -----------------------------------------------------

INT_PTR CQBInstallWizard::Page5Handler(HWND page, UINT message, WPARAM, LPARAM lParam) {
  if (message == vorn::WM_UFD_DISCONNECTED) {
    BackOnSelectedDeviceGone(page);
    return 0;
  }
  switch (notificationOf(message, lParam)) {
    case PSN_SETACTIVE: {
      for (const int control : {IDC_CHOICE_0, IDC_CHOICE_3, IDC_CHOICE_4, IDC_CHOICE_5, IDC_CHOICE_6})
        show(page, control, false);
      // The text is empty when the selection page was skipped. The CD volume's path then stands
      // in, or the removable volume's if there is none.
      if (!*m_selectedDriveText)
        wcscpy(m_selectedDriveText, *m_existingCDVolPath ? m_existingCDVolPath : m_existingRemovableVolPath);
      const std::wstring target = loadString(IDS_INSTALL_TARGET) + m_selectedDriveText;
      // With a backup decision to report, the target moves to the second line; otherwise it takes
      // the first and the second is hidden.
      if (m_backupNeeded) {
        SetDlgItemString(page, IDC_CHOICE_1, m_doBackup ? IDS_CHOSEN_BACKUP : IDS_CHOSEN_NO_BACKUP);
        SetDlgItemTextW(page, IDC_CHOICE_2, target.c_str());
        show(page, IDC_CHOICE_2, true);
      } else {
        SetDlgItemTextW(page, IDC_CHOICE_1, target.c_str());
        show(page, IDC_CHOICE_2, false);
      }
      const DWORD download = m_downloadRemaining;
      // Download and backup overlap, so the longer one counts and not their sum. With burn 60,
      // backup and restore 100, download 80 and reconfiguration 10, the total is 170; without a
      // backup it is 150.
      m_totalTime = m_burnTime + (m_doBackup ? std::max(m_backupTime + m_restoreTime, download) : download) +
                    (m_reconfigurationNeeded ? m_reconfigurationTime : 0);
      m_remainingTime = m_totalTime;
      SetTimeText(page, IDC_EXTRA_SPACE, IDS_TOTAL_TIME, m_totalTime);
      return 0;
    }
    case PSN_WIZBACK:
      // The drive is gone, so Back leads to the selection and not to the page before. The error is
      // cleared, so that the next Back takes its usual way.
      if (m_lastError == eErrDisconnected) {
        m_lastError = eErrOk;
        return jumpTo(page, IDD_SELECT_DRIVE);
      }
      if (m_backupNeeded) return jumpTo(page, IDD_BACKUP);
      return jumpTo(page, GetNumConnectedDevices(DEVICES_PLATFORM) < 2 ? IDD_LICENSE : IDD_SELECT_DRIVE);
    case PSN_QUERYCANCEL:
      return HandleCancel(page, reinterpret_cast<const NMHDR*>(lParam), IDD_CONFIRM);
    default:
      return 0;
  }
}

// ---- Page 7: finish -----------------------------------------------------------

INT_PTR CQBInstallWizard::Page7Handler(HWND page, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    setTitleFont(page, IDC_TITLE, GetTitleFont());
    SetDlgItemString(sheetOf(page), ID_WIZFINISH, IDS_FINISH);
    return TRUE;
  }
  switch (notificationOf(message, lParam)) {
    case PSN_SETACTIVE:
      // The image always starts the launcher on insertion.
      CheckDlgButton(page, IDC_RUN_AFTER_FINISH, BST_UNCHECKED);
      show(page, IDC_RUN_AFTER_FINISH, false);
      show(page, IDC_RUN_BY_HAND, false);
      return 0;
    case PSN_WIZFINISH:
      // The copy to the data domain comes before the start of the launcher. Neither result is
      // checked: both methods log their failures, and the wizard closes in either case.
      if (Is2RemovableConfiguration(m_selectedDeviceID)) RestoreFaultyCdEmulationLauncher();
      RunQuillbase();
      return 0;
    default:
      return 0;
  }
}

// ---- Page 8: failure ----------------------------------------------------------

UINT CQBInstallWizard::ErrorMessageId(InstallerError error) {
  switch (error) {
    case eErrDisconnected:
      return IDS_ERR_DISCONNECTED;
    case eErrBackupFailed:
      return IDS_ERR_BACKUP;
    case eErrConfigFailed:
      return IDS_ERR_CONFIG;
    case eErrDownloadFailed:
      return IDS_ERR_DOWNLOAD;
    case eErrCDBurnFailed:
      return IDS_ERR_BURN;
    case eErrRestoreFailed:
      return IDS_ERR_RESTORE;
    case eErrCleanupFailed:
      return IDS_ERR_CLEANUP;
    default:
      return IDS_ERR_UNKNOWN;
  }
}

// Lists the backups that were not verified on the drive and whose folders still exist. It may
// block until the running job ends, and the job thread must not call it.
std::vector<std::wstring> CQBInstallWizard::KeptBackupFolders() {
  // The record is the backup thread's until it ends.
  WaitForJobs();
  std::vector<std::wstring> folders;
  for (const BackedUpDomain& domain : m_backupRecord)
    if (!domain.verified && GetFileAttributesW(domain.folder.c_str()) != INVALID_FILE_ATTRIBUTES)
      folders.push_back(domain.folder);
  return folders;
}

INT_PTR CQBInstallWizard::Page8Handler(HWND page, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    setTitleFont(page, IDC_TITLE, GetTitleFont());
    SetDlgItemString(sheetOf(page), ID_WIZFINISH, IDS_FINISH);
    SendDlgItemMessageW(page, IDC_ERROR_ICON, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_HAND)), 0);
    return TRUE;
  }
  // Device messages and commands end here, so the error's name is logged for notifications alone.
  if (message != WM_NOTIFY) return 0;
  std::wstring name;
  GetLastErrorName(name);
  QB_LOG(kModule, L"Installer last error is %s", name.c_str());
  if (notificationOf(message, lParam) != PSN_SETACTIVE) return 0;

  SetDlgItemString(page, IDC_ERROR_TEXT, ErrorMessageId(m_lastError));
  // Cleared first, because the branches below fill these controls only in some cases and an
  // earlier visit may have left text in them.
  SetDlgItemTextW(page, IDC_FOLDER_CAPTION, L"");
  SetDlgItemTextW(page, IDC_FOLDER, L"");
  // After a failed backup, download or cleanup no backup folder is opened. For the other errors, a
  // disconnection included, KeptBackupFolders decides what there is to show.
  const bool dataOnPc =
      m_lastError != eErrBackupFailed && m_lastError != eErrDownloadFailed && m_lastError != eErrCleanupFailed;
  if (m_lastBackupChoice && dataOnPc) {
    // Only the folders whose data is not back on the drive.
    const std::vector<std::wstring> folders = KeptBackupFolders();
    std::wstring text;
    for (const auto& folder : folders) {
      // Opens each folder in a window of its own, and the page lists the same paths, one to a
      // line.
      ShellExecuteW(nullptr, nullptr, folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      text += (text.empty() ? L"" : L"\n") + folder;
    }
    if (!folders.empty()) {
      SetDlgItemString(page, IDC_FOLDER_CAPTION, IDS_BACKUP_FOLDER);
      SetDlgItemTextW(page, IDC_FOLDER, text.c_str());
    }
  } else if (m_lastError == eErrCleanupFailed) {
    // After a failed cleanup the page names the temporary folder, so that the user can find what
    // is left there.
    SetDlgItemString(page, IDC_FOLDER_CAPTION, IDS_TEMP_FOLDER);
    SetDlgItemTextW(page, IDC_FOLDER, (std::wstring(m_appDataPath) + L"\\Q5\\temp\\").c_str());
  }
  return 0;
}
