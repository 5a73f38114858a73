// Message boxes: a modal dialog made from a template built here.
#include <vector>

#include "ui/DialogFactory.h"
#include "win/CodePages.h"
#include "win/Controls.h"
#include "win/Dialogs.h"
#include "win/Errors.h"
#include "win/Resources.h"

namespace {

// Builds a message box as an in-memory dialog template and runs it modally. MessageBoxA widens its
// strings and calls MessageBoxW, which checks the type, lays out icon, text and buttons, creates
// the dialog and returns the id it ends with. The type travels to the dialog procedure as the
// creation parameter and is kept in the window, so that later clicks can be judged by it.
constexpr int kTextId = 0xFFFF;
constexpr int kIconId = 20;

struct ButtonSet {
  std::vector<std::pair<int, const wchar_t*>> buttons;
  bool hasCancel;
};

// Reads the low four bits of the type. An unknown value returns false and leaves the set
// untouched, which MessageBoxW uses as its validity check before the dialog procedure calls this
// again.
bool buttonsOf(UINT type, ButtonSet& set) {
  switch (type & 0xF) {
    case MB_OK:
      set = {{{IDOK, L"OK"}}, false};
      return true;
    case MB_OKCANCEL:
      set = {{{IDOK, L"OK"}, {IDCANCEL, L"Cancel"}}, true};
      return true;
    case MB_ABORTRETRYIGNORE:
      set = {{{IDABORT, L"&Abort"}, {IDRETRY, L"&Retry"}, {IDIGNORE, L"&Ignore"}}, false};
      return true;
    case MB_YESNOCANCEL:
      set = {{{IDYES, L"&Yes"}, {IDNO, L"&No"}, {IDCANCEL, L"Cancel"}}, true};
      return true;
    case MB_YESNO:
      set = {{{IDYES, L"&Yes"}, {IDNO, L"&No"}}, false};
      return true;
    case MB_RETRYCANCEL:
      set = {{{IDRETRY, L"&Retry"}, {IDCANCEL, L"Cancel"}}, true};
      return true;
    default:
      return false;
  }
}

LPCWSTR iconOf(UINT type) {
  switch (type & 0xF0) {
    case MB_ICONHAND:
      return IDI_ERROR;
    case MB_ICONQUESTION:
      return IDI_QUESTION;
    case MB_ICONEXCLAMATION:
      return IDI_WARNING;
    case MB_ICONASTERISK:
      return IDI_INFORMATION;
    default:
      return nullptr;
  }
}

INT_PTR CALLBACK messageBoxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(box, DWLP_USER, lParam);
    ButtonSet set;
    buttonsOf(static_cast<UINT>(lParam), set);
    // Sets such as Yes/No need an explicit answer, so closing is greyed. A lone OK may still be
    // closed.
    if (!set.hasCancel && (lParam & 0xF) != MB_OK) EnableMenuItem(GetSystemMenu(box, FALSE), SC_CLOSE, MF_GRAYED);
    if (const LPCWSTR icon = iconOf(static_cast<UINT>(lParam)))
      SendDlgItemMessageW(box, kIconId, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, icon)), 0);
    return TRUE;
  }
  if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
  const auto type = static_cast<UINT>(GetWindowLongPtrW(box, DWLP_USER));
  int id = LOWORD(wParam);
  // Closing or Escape can send IDCANCEL to a box without a Cancel button. With a lone OK it counts
  // as OK.
  if (id == IDCANCEL && !GetDlgItem(box, IDCANCEL)) {
    if ((type & 0xF) != MB_OK) return TRUE;  // no way out but the buttons
    id = IDOK;
  }
  // An id without a control in the box must not become the result.
  if (!GetDlgItem(box, id)) return TRUE;
  EndDialog(box, id);
  return TRUE;
}

}  // namespace

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  ButtonSet set;
  if (!buttonsOf(uType, set) || (hWnd && !IsWindow(hWnd))) {
    SetLastError(hWnd && !IsWindow(hWnd) ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return 0;
  }
  platform::DialogTemplate dialog;
  dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  dialog.caption = lpCaption ? lpCaption : L"Error";
  dialog.fontFace = L"MS Shell Dlg";
  dialog.fontPoints = 8;
  // Each button takes 60 units: three give 60 * 3 + 20 = 200, while one or two stay at the minimum
  // of 180.
  const int width = std::max(180, 60 * static_cast<int>(set.buttons.size()) + 20);
  dialog.cx = width;
  dialog.cy = 80;
  const LPCWSTR icon = iconOf(uType);
  if (icon) {
    platform::DialogItem item;
    item.className = L"Static";
    item.id = kIconId;
    item.style = WS_CHILD | WS_VISIBLE | SS_ICON;
    item.x = 10;
    item.y = 10;
    item.cx = item.cy = 20;
    dialog.items.push_back(item);
  }
  platform::DialogItem text;
  text.className = L"Static";
  text.text = lpText ? lpText : L"";
  text.id = kTextId;
  text.style = WS_CHILD | WS_VISIBLE | SS_LEFT;
  text.x = icon ? 40 : 10;
  text.y = 10;
  text.cx = width - text.x - 10;
  text.cy = 40;
  dialog.items.push_back(text);
  const int defaultIndex = (uType & MB_DEFBUTTON2) ? 1 : 0;
  // Aligns the row to the right. In a box 200 wide, three buttons start at 20, 80 and 140, and the
  // last ends at 190.
  int x = width - 60 * static_cast<int>(set.buttons.size());
  for (std::size_t i = 0; i < set.buttons.size(); ++i, x += 60) {
    platform::DialogItem button;
    button.className = L"Button";
    button.text = set.buttons[i].second;
    button.id = set.buttons[i].first;
    button.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                   (static_cast<int>(i) == defaultIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    button.x = x;
    button.y = 58;
    button.cx = 50;
    button.cy = 14;
    dialog.items.push_back(button);
  }
  platform::DialogRequest request;
  request.dialog = &dialog;
  request.parent = hWnd;
  request.procedure = messageBoxProcedure;
  request.parameter = static_cast<LPARAM>(uType);
  request.kind = platform::UiState::Kind::MessageBox;
  const HWND box = platform::createDialog(request);
  // 0 means failure, as it is no button's id.
  if (!box) return 0;
  // The index is clamped to the last button: MB_OK with MB_DEFBUTTON2 has only index 0, so OK
  // becomes the default.
  const int defaultId = set.buttons[std::min<std::size_t>(static_cast<std::size_t>(defaultIndex), set.buttons.size() - 1)].first;
  SendMessageW(box, DM_SETDEFID, static_cast<WPARAM>(defaultId), 0);
  return static_cast<int>(platform::runModal(box, hWnd ? platform::topLevelOf(hWnd) : nullptr));
}

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  const auto widen = [](LPCSTR text) {
    if (!text) return std::wstring();
    // A length of -1 makes the returned size include the terminator.
    const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    // At least one character is kept, so a failed conversion, with size 0, yields an empty string.
    std::wstring wide(static_cast<std::size_t>(std::max(size, 1)), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), size);
    // Drops the counted terminator from the string's length.
    wide.resize(std::wcslen(wide.c_str()));
    return wide;
  };
  const std::wstring text = widen(lpText);
  const std::wstring caption = widen(lpCaption);
  // Null stays null, so a missing caption still becomes "Error" while an empty one stays empty.
  return MessageBoxW(hWnd, lpText ? text.c_str() : nullptr, lpCaption ? caption.c_str() : nullptr, uType);
}
