/*
 * Runs an installation wizard of eight pages on top of CPropertySheetWizard. The constructor
 * prepares the folder and URL strings, and LaunchWizard starts listening for devices and shows the
 * sheet, building it again whenever a language change asks for it. Device and job events go
 * straight to the handler of the active page. Closing passes through HandleCancel, which uses
 * flags set by RelaunchInLanguage and by the subclassed sheet procedure to decide whether to ask
 * the user. The destructor stops and waits for jobs before cleaning up.
 */
#include "wizard/QBInstallWizard.h"

#include <ctime>
#include <cwchar>

#include "logging/HlvnLogging.h"
#include "vorn/WMListening.h"
#include "wizard/resource.h"

namespace {

constexpr wchar_t kModule[] = L"CQBInstallWizard";
constexpr int kMessageLength = 1024;

// Copies `text` whole into the buffer, or empties it when it does not fit.
template <std::size_t N>
bool assign(WCHAR (&buffer)[N], const std::wstring& text) {
  // N counts the terminator, so a buffer of 260 takes at most 259 characters. Emptying it instead
  // of cutting the text keeps a shortened path or URL from being used as if it were complete.
  if (text.size() >= N) {
    buffer[0] = 0;
    return false;
  }
  wmemcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

std::wstring lowerHex(std::uint32_t value) {
  // A 32-bit value has at most eight hex digits, plus the terminator.
  WCHAR text[9];
  StringCchPrintfW(text, 9, L"%x", value);
  return text;
}

// The dialog procedure of a message box: its icon into IDC_BOX_ICON, the
// text (the dialog's parameter) into IDC_BOX_TEXT; a button ends it with
// its id.
template <WORD IconId, INT_PTR InitResult>
INT_PTR CALLBACK MessageBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SendDlgItemMessageW(box, IDC_BOX_ICON, STM_SETICON,
                          reinterpret_cast<WPARAM>(LoadIconW(nullptr, MAKEINTRESOURCEW(IconId))), 0);
      SetDlgItemTextW(box, IDC_BOX_TEXT, reinterpret_cast<LPCWSTR>(lParam));
      // TRUE lets the dialog manager give focus to the default control; FALSE leaves the focus
      // alone.
      return InitResult;
    case WM_COMMAND:
      // Escape arrives as IDCANCEL and ends the box too, so callers should test for the answer
      // they want and treat the rest as a refusal.
      EndDialog(box, static_cast<INT_PTR>(LOWORD(wParam)));
      return TRUE;
    default:
      return FALSE;
  }
}

// Plain integers, because MessageBoxProc takes the icon as a template argument and a
// MAKEINTRESOURCE pointer cannot be one.
constexpr WORD kIconHand = 32513;
constexpr WORD kIconQuestion = 32514;
constexpr WORD kIconExclamation = 32515;

// The text may live on this stack frame because DialogBoxParamW returns only after the box has
// closed. The fallback is used when the string resource is absent or empty; copying one character
// less than the zeroed buffer holds keeps it terminated.
INT_PTR showBox(HWND parent, UINT dialogId, DLGPROC procedure, UINT stringId, const WCHAR* fallback) {
  WCHAR text[kMessageLength] = {};
  if (LoadStringW(nullptr, stringId, text, kMessageLength) <= 0) wcsncpy(text, fallback, kMessageLength - 1);
  return DialogBoxParamW(nullptr, MAKEINTRESOURCEW(static_cast<WORD>(dialogId)), parent, procedure,
                         reinterpret_cast<LPARAM>(text));
}

}  // namespace

// An exception here is logged and swallowed, so the object is still created, with whatever members
// were set up to that point.
CQBInstallWizard::CQBInstallWizard() {
  QB_LOG(kModule, L"CQBInstallWizard Constructor");
  try {
    InitCommonControls();
    InitializeFolders();
    LoadStringW(nullptr, IDS_TITLE, m_title, kTextLength);
  } catch (...) {
    QB_LOG(kModule, L"************** Exception Occurred in: CQBInstallWizard Constructor");
  }
  QB_LOG(kModule, L"\nexiting CQBInstallWizard Constructor");
}

// The order matters: stop the download and the job, wait for them, and only then clean up and
// release what they may be using. The base destructor runs last and destroys unused pages.
CQBInstallWizard::~CQBInstallWizard() {
  StopIsoDownload();
  // The wizard's and the device manager's threads report to its members;
  // the cleanup never runs beside a copy or an image write. A cancel or the
  // title bar's close ends the sheet and comes here: a running copy stops at
  // its next file.
  StopJob();
  WaitForJobs();
  if (!m_cleanupDone) DoFileCleanup();
  // Closed after WaitForJobs, since a job still using the event would otherwise be left with a
  // dead handle.
  CloseHandle(m_stopEvent);
  if (m_sheetProc && IsWindow(m_subclassedSheet))
    SetWindowLongPtrW(m_subclassedSheet, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_sheetProc));
}

void CQBInstallWizard::InitializeFolders() {
  SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, m_appDataPath);
  // One prefix for this run's folders: the download folder and the backup
  // folders append to it; the bare name is never made.
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  // The start time in seconds makes the name differ between runs. A time of 1700000000 gives
  // 6553f100, so the download folder ends in \Q5\temp\6553f100dl.
  assign(m_tempFolder, std::wstring(m_appDataPath) + L"\\Q5\\temp\\" + lowerHex(now));
  assign(m_downloadPath, std::wstring(m_tempFolder) + L"dl");
  assign(m_imageBaseUrl, std::wstring(L"https://") + installer_settings::kDownloadHost + L"/" +
                             installer_settings::kImagePath);
}

// ---- QA mode ------------------------------------------------------------------

std::wstring CQBInstallWizard::GetQAConfigFilePath(LPCWSTR fileName) {
  // The file is looked for beside the running program. A full path is needed because the profile
  // functions search the Windows directory for a bare name. GetModuleFileNameW returns the buffer
  // size when it cuts the path, so that case is treated as having no path.
  WCHAR program[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring folder(program, length < MAX_PATH ? length : 0);
  const auto slash = folder.find_last_of(L'\\');
  folder.resize(slash == std::wstring::npos ? 0 : slash);
  return folder + L"\\" + fileName;
}

// A missing key, a missing file and an empty value all look the same here: value becomes empty and
// the result is false.
bool CQBInstallWizard::GetSpecialConfigParams(LPCWSTR key, std::wstring& value) const {
  const std::wstring file = GetQAConfigFilePath(kQAFileName);
  WCHAR text[kTextLength] = {};
  GetPrivateProfileStringW(kQASection, key, L"", text, kTextLength, file.c_str());
  value = text;
  if (value.empty()) {
    QB_LOG(kModule, L"can't find key[%s] section[%s] in file[%s]", key, kQASection, file.c_str());
    return false;
  }
  return true;
}

bool CQBInstallWizard::GetSpecialConfigParamInt(LPCWSTR key, int& value) const {
  // A missing key reads as 0, and the result is true either way, so callers cannot tell it from a
  // stored 0.
  value = static_cast<int>(GetPrivateProfileIntW(kQASection, key, 0, GetQAConfigFilePath(kQAFileName).c_str()));
  return true;
}

void CQBInstallWizard::UseQAConfigurationFile(bool enable) {
  m_qaMode = enable;
  std::wstring value;
  // Only the presence of a value matters here; the path itself is not kept.
  if (GetSpecialConfigParams(L"localISOPath", value)) m_qaLocalImage = true;
  if (GetSpecialConfigParams(L"url", value) && assign(m_imageBaseUrl, value))
    QB_LOG(kModule, L"override iso base url to %s", m_imageBaseUrl);
}

// ---- Running the sheet --------------------------------------------------------

bool CQBInstallWizard::DoModal(HINSTANCE instance, UINT watermarkId, UINT headerId, UINT fontNameId,
                               UINT fontSizeId) {
  return LaunchWizard(instance, watermarkId, headerId, fontNameId, fontSizeId);
}

bool CQBInstallWizard::LaunchWizard(HINSTANCE instance, UINT watermarkId, UINT headerId, UINT fontNameId,
                                    UINT fontSizeId) {
  // The sheet's modal loop dispatches messages, so a second launch can arrive while the first is
  // still inside DoModal. It only raises the existing window.
  if (m_sheetShown) {
    QB_LOG(kModule, L"sheet already displayed, bringing current sheet to top");
    BringWindowToTop(m_sheet);
    return true;
  }
  // A failure to listen is logged and the wizard still opens.
  if (StartListening())
    QB_LOG(kModule, L"StartListening() succeed (return value is true)");
  else
    QB_LOG(kModule, L"StartListening() fail (return value is false)");

  struct PageEntry {
    UINT dialog, headerTitle, headerSubtitle;
    bool hideHeader;
  };
  // The row decides the handler: the first row goes to Page1Handler, IDD_SELECT_DRIVE as the third
  // to Page3Handler. Inserting or moving a row shifts the handlers of those after it.
  static constexpr PageEntry kPages[] = {
      {IDD_WELCOME, 0, 0, true},
      {IDD_LICENSE, 0, 0, true},
      {IDD_SELECT_DRIVE, IDS_SELECT_TITLE, IDS_SELECT_SUBTITLE, false},
      {IDD_BACKUP, IDS_BACKUP_TITLE, IDS_BACKUP_SUBTITLE, false},
      {IDD_CONFIRM, IDS_CONFIRM_TITLE, IDS_CONFIRM_SUBTITLE, false},
      {IDD_PROGRESS, IDS_PROGRESS_TITLE, IDS_PROGRESS_SUBTITLE, false},
      {IDD_FINISH, 0, 0, true},
      {IDD_FAILED, 0, 0, true},
  };
  bool result = false;
  do {
    QB_LOG(kModule, L"resetting language");
    // The page count survives a closed sheet. Without this, a second pass would add its pages from
    // index 8 on, behind eight null handles.
    Reset();
    if (m_uiLanguage != 0) SetThreadLocale(m_uiLanguage);
    // Cleared before the sheet runs, so the loop repeats only if RelaunchInLanguage is called
    // during this pass.
    m_relaunch = false;
    LoadStringW(instance, IDS_TITLE, m_title, kTextLength);
    for (const PageEntry& page : kPages)
      AddPage(instance, page.dialog, page.headerTitle, page.headerSubtitle, page.hideHeader);
    m_sheetShown = true;
    // The qualified name is essential: a plain DoModal would dispatch to the override in this
    // class and come back into LaunchWizard. A zero font id selects the wizard's own string.
    result = CPropertySheetWizard::DoModal(instance, watermarkId, headerId,
                                           fontNameId ? fontNameId : IDS_TITLE_FONT_NAME,
                                           fontSizeId ? fontSizeId : IDS_TITLE_FONT_SIZE);
    m_sheetShown = false;
  } while (m_relaunch);
  return result;
}

// Closes the current sheet through its Cancel button so that LaunchWizard can build a new one. The
// flag is set first because HandleCancel reads it to skip the question. Posting the press lets the
// calling handler return before the sheet goes away.
void CQBInstallWizard::RelaunchInLanguage(HWND page, LANGID language) {
  m_uiLanguage = language;
  m_relaunch = true;
  PostMessageW(GetParent(page), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
}

INT_PTR CQBInstallWizard::OnNotify(HWND page, UINT message, WPARAM wParam, LPARAM lParam, PageRecord* record) {
  // The base call comes first because it sets m_sheet, which the test below needs.
  CPropertySheetWizard::OnNotify(page, message, wParam, lParam, record);
  // Subclassed to tell the title bar's close from the Cancel button.
  if (m_sheet && m_sheet != m_subclassedSheet) {
    // SheetProc uses this pointer without a check, so it must be stored before the procedure is
    // swapped in.
    SetWindowLongPtrW(m_sheet, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_sheetProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(m_sheet, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CQBInstallWizard::SheetProc)));
    m_subclassedSheet = m_sheet;
  }
  return 0;
}

LRESULT CALLBACK CQBInstallWizard::SheetProc(HWND sheet, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* wizard = reinterpret_cast<CQBInstallWizard*>(GetWindowLongPtrW(sheet, GWLP_USERDATA));
  // The close turns into a posted Cancel command, which the flag outlives.
  if (message == WM_CLOSE && IsWindowEnabled(GetDlgItem(sheet, IDCANCEL))) wizard->m_closeFromTitleBar = true;
  // The original procedure asks the pages about cancelling within this call, so the title bar flag
  // must be set before it and cleared only after it. A close while Cancel is disabled never sets
  // the flag.
  const LRESULT result = CallWindowProcW(wizard->m_sheetProc, sheet, message, wParam, lParam);
  if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) wizard->m_closeFromTitleBar = false;
  return result;
}

// ---- Events -------------------------------------------------------------------

void CQBInstallWizard::ForwardToActivePage(const wchar_t* name, UINT message, DWORD deviceId, LPARAM lParam) {
  QB_LOG(kModule, L"%s enter: device id %u", name, deviceId);
  // The handler is called directly and synchronously on the caller's thread, bypassing
  // PageDialogProc and OnNotify. The device id travels as wParam. With no active page, as between
  // two pages, the event is dropped and logged with result 0.
  INT_PTR result = 0;
  if (m_activePage && m_activeHandler)
    result = (static_cast<CPropertySheetWizard*>(this)->*m_activeHandler)(m_activePage, message, deviceId, lParam);
  QB_LOG(kModule, L"%s exit: device id %u result %d", name, deviceId, static_cast<int>(result));
}

void CQBInstallWizard::OnConnected(DWORD deviceId) {
  ForwardToActivePage(L"OnConnected", vorn::WM_UFD_CONNECTED, deviceId, 0);
}

void CQBInstallWizard::OnDisconnected(DWORD deviceId) {
  ForwardToActivePage(L"OnDisconnected", vorn::WM_UFD_DISCONNECTED, deviceId, 0);
}

void CQBInstallWizard::OnUpdated(DWORD deviceId) {
  ForwardToActivePage(L"OnUpdated", vorn::WM_UFD_UPDATED, deviceId, 0);
}

void CQBInstallWizard::OnConfigComplete(DWORD deviceId, bool success) {
  ForwardToActivePage(L"OnConfigComplete", WM_QBINSTALL_CONFIG_COMPLETE, deviceId, success ? 1 : 0);
}

// HRESULT is signed, so the cast extends the sign and a failure stays negative in a 64-bit lParam.
// A handler gets the code back by casting to HRESULT.
void CQBInstallWizard::OnCDBurnComplete(DWORD deviceId, HRESULT result) {
  ForwardToActivePage(L"OnCDBurnComplete", WM_QBINSTALL_BURN_COMPLETE, deviceId, static_cast<LPARAM>(result));
}

// ---- Cancel -------------------------------------------------------------------

INT_PTR CQBInstallWizard::HandleCancel(HWND page, const NMHDR*, UINT dialogId) {
  // Zero lets the sheet close and any other value keeps it open, so dialogId must not be 0 for a
  // refusal to work. No question is asked during a language change, for a page that is not active,
  // on a silent exit or after a title bar close.
  LONG_PTR answer = 0;
  if (!m_relaunch && page == m_activePage && !m_silentExit && !m_closeFromTitleBar) {
    // The box runs its own message loop, so other handlers can run while it is open; the flag lets
    // them know.
    m_confirmingCancel = true;
    const INT_PTR button = YesNoMessage(page, IDS_CANCEL_QUESTION);
    m_confirmingCancel = false;
    if (button != IDYES) answer = static_cast<LONG_PTR>(dialogId);
  }
  // A dialog procedure returns TRUE to say the message was handled; the answer itself has to go
  // through DWLP_MSGRESULT.
  SetWindowLongPtrW(page, DWLP_MSGRESULT, answer);
  return TRUE;
}

// ---- Message boxes ------------------------------------------------------------

INT_PTR CQBInstallWizard::ErrorMessage(HWND parent, UINT stringId) {
  return showBox(parent, IDD_OK_BOX, MessageBoxProc<kIconHand, TRUE>, stringId, L"Unknown Error");
}

// Returns the id of the button pressed. If the box cannot be created the result is not IDYES, so a
// caller testing for that takes it as a no.
INT_PTR CQBInstallWizard::YesNoMessage(HWND parent, UINT stringId) {
  return showBox(parent, IDD_YESNO_BOX, MessageBoxProc<kIconQuestion, TRUE>, stringId, L"Unknown Message");
}

INT_PTR CQBInstallWizard::WarningYesNoMessage(HWND parent, UINT stringId) {
  return showBox(parent, IDD_WARNING_BOX, MessageBoxProc<kIconExclamation, FALSE>, stringId, L"Unknown Message");
}
