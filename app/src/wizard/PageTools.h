// Small steps the wizard's page handlers share: the sheet's buttons, page
// jumps and the page's controls. Main thread only.
#pragma once

#include "windows.h"

namespace page_tools {

inline HWND sheetOf(HWND page) { return GetParent(page); }

// PSWIZB_* flags, 0 for none.
inline void setButtons(HWND page, LPARAM buttons) { PostMessageW(sheetOf(page), PSM_SETWIZBUTTONS, 0, buttons); }

// PSBTN_BACK, PSBTN_NEXT or PSBTN_CANCEL, pressed once the handler returns.
inline void pressButton(HWND page, WPARAM button) { PostMessageW(sheetOf(page), PSM_PRESSBUTTON, button, 0); }

// The answer to PSN_WIZNEXT / PSN_WIZBACK: the dialog to show (-1 stays).
inline INT_PTR jumpTo(HWND page, LONG_PTR dialogId) {
  SetWindowLongPtrW(page, DWLP_MSGRESULT, dialogId);
  return TRUE;
}

inline void show(HWND page, int control, bool visible) {
  ShowWindow(GetDlgItem(page, control), visible ? SW_SHOW : SW_HIDE);
}

inline void enable(HWND page, int control, bool enabled) { EnableWindow(GetDlgItem(page, control), enabled); }

inline void setTitleFont(HWND page, int control, HFONT font) {
  if (font) SendDlgItemMessageW(page, control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

// The wizard notification of a WM_NOTIFY, else 0.
inline UINT notificationOf(UINT message, LPARAM lParam) {
  if (message != WM_NOTIFY || !lParam) return 0;
  return reinterpret_cast<const NMHDR*>(lParam)->code;
}

// The clicked button of a WM_COMMAND, else 0.
inline int clickedButton(UINT message, WPARAM wParam) {
  return message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED ? LOWORD(wParam) : 0;
}

}  // namespace page_tools
