// Dialog items, dialog units, enabling windows and the system menu.
#include <algorithm>
#include <mutex>

#include "platform/CaseFold.h"
#include "ui/DialogFactory.h"
#include "ui/GdiObjects.h"
#include "win/Controls.h"
#include "win/Dialogs.h"
#include "win/Errors.h"

using platform::UiState;

namespace platform {

// Looks up known face and size pairs, estimates the rest, then scales from 96 DPI to the screen.
// Tahoma at 8 points gives 6 by 13; at 120 DPI that becomes 8 by 16, since MulDiv rounds 7.5 up
// and 16.25 down.
void dialogBaseUnits(const std::wstring& face, int points, int& x, int& y) {
  struct Units {
    const wchar_t* face;
    int points;
    int x;
    int y;
  };
  static const Units table[] = {{L"MS Shell Dlg", 8, 6, 13}, {L"MS Shell Dlg 2", 8, 6, 13}, {L"Tahoma", 8, 6, 13},
                                {L"MS Sans Serif", 8, 6, 13}, {L"Segoe UI", 9, 7, 15},      {L"Verdana", 8, 7, 13}};
  int baseX = 8, baseY = 16;  // the system font
  if (!face.empty()) {
    // Both face and size must match, so Tahoma at 10 points is not found here and is estimated
    // below.
    const auto it = std::find_if(std::begin(table), std::end(table), [&](const Units& u) {
      return u.points == points && foldCase(face) == foldCase(u.face);
    });
    if (it != std::end(table)) {
      baseX = it->x;
      baseY = it->y;
    } else {
      // Scales the 8-point units of 6 by 13 linearly: 10 points give 8 by 16. The lower bounds
      // keep a zero or negative size from producing base units of 0.
      const int size = std::max(points, 1);
      baseX = std::max(1, MulDiv(6, size, 8));
      baseY = std::max(1, MulDiv(13, size, 8));
    }
  }
  x = MulDiv(baseX, screenDpi(), 96);
  y = MulDiv(baseY, screenDpi(), 96);
}

}  // namespace platform

BOOL MapDialogRect(HWND hDlg, LPRECT lpRect) {
  if (!lpRect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct Font {
    std::wstring face;
    int points = 0;
  };
  // Tells a window without UI state from a dialog that has an empty face, since both would yield
  // the same Font value.
  bool found = false;
  const Font font = platform::readUi(hDlg, Font{}, [&](UiState& s) {
    found = true;
    return Font{s.fontFace, s.fontPoints};
  });
  if (!found) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  int x = 0, y = 0;
  platform::dialogBaseUnits(font.face, font.points, x, y);
  // A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
  // height. With a 6 by 13 base, x = 50 becomes 75 and y = 14 becomes 23.
  lpRect->left = MulDiv(lpRect->left, x, 4);
  lpRect->right = MulDiv(lpRect->right, x, 4);
  lpRect->top = MulDiv(lpRect->top, y, 8);
  lpRect->bottom = MulDiv(lpRect->bottom, y, 8);
  return TRUE;
}

LONG GetDialogBaseUnits() {
  int x = 0, y = 0;
  platform::dialogBaseUnits(L"", 0, x, y);
  // Width in the low word, height in the high word: 8 by 16 at 96 DPI packs to 0x00100008.
  return static_cast<LONG>(MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
}

BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
  const HWND item = GetDlgItem(hDlg, nIDDlgItem);
  return item ? SetWindowTextW(item, lpString) : FALSE;
}

UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
  // Emptied before the lookup, so a missing item leaves the caller an empty string instead of old
  // buffer contents.
  if (lpString && cchMax > 0) lpString[0] = L'\0';
  const HWND item = GetDlgItem(hDlg, nIDDlgItem);
  return item ? static_cast<UINT>(GetWindowTextW(item, lpString, cchMax)) : 0;
}

LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
  const HWND item = GetDlgItem(hDlg, nIDDlgItem);
  return item ? SendMessageW(item, Msg, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
  const HWND item = GetDlgItem(hDlg, nIDButton);
  if (!item) return FALSE;
  // Goes through a message, so the control's own window procedure decides what the check state
  // does.
  SendMessageW(item, BM_SETCHECK, uCheck, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) {
  const HWND item = GetDlgItem(hDlg, nIDButton);
  return item ? static_cast<UINT>(SendMessageW(item, BM_GETCHECK, 0, 0)) : 0;
}

// Checks one button and clears the others in the inclusive range. Ids without a control are
// skipped, and the result is FALSE only when the range holds no control at all.
BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
  bool any = false;
  for (int id = nIDFirstButton; id <= nIDLastButton; ++id) {
    if (const HWND item = GetDlgItem(hDlg, id)) {
      SendMessageW(item, BM_SETCHECK, id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
      any = true;
    }
  }
  // Gaps in the range are normal, so an error left by a failed lookup is not passed on to the
  // caller.
  SetLastError(ERROR_SUCCESS);
  return any ? TRUE : FALSE;
}

// Returns whether the window was disabled before the call, not whether the call succeeded.
BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
  const LONG style = GetWindowLongW(hWnd, GWL_STYLE);
  if (!IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const bool wasDisabled = static_cast<DWORD>(style) & WS_DISABLED;
  // Already in the wanted state: no style write, no change notice and no WM_ENABLE.
  if (wasDisabled == !bEnable) return wasDisabled ? TRUE : FALSE;
  const DWORD next = bEnable ? (static_cast<DWORD>(style) & ~WS_DISABLED) : (static_cast<DWORD>(style) | WS_DISABLED);
  // The style is written before the notice and WM_ENABLE, so whoever reacts to either already sees
  // the new state.
  SetWindowLongW(hWnd, GWL_STYLE, static_cast<LONG>(next));
  platform::Desktop::instance().noteChange();
  SendMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hWnd) {
  if (!IsWindow(hWnd)) return FALSE;
  return (static_cast<DWORD>(GetWindowLongW(hWnd, GWL_STYLE)) & WS_DISABLED) ? FALSE : TRUE;
}

namespace {

// A system menu handle is its window's value plus one (window handles are
// multiples of 16).
HMENU systemMenuOf(HWND window) { return reinterpret_cast<HMENU>(reinterpret_cast<ULONG_PTR>(window) + 1); }
// Undoes systemMenuOf: 0x121 leads back to window 0x120. The result must still be checked, since
// any value can be passed as a menu.
HWND windowOfMenu(HMENU menu) { return reinterpret_cast<HWND>(reinterpret_cast<ULONG_PTR>(menu) - 1); }

}  // namespace

HMENU GetSystemMenu(HWND hWnd, BOOL bRevert) {
  if (!IsWindow(hWnd) || (GetWindowLongW(hWnd, GWL_STYLE) & WS_CHILD)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Reverting restores the close command and returns null; only the other form yields a handle.
  if (bRevert) {
    platform::changeUi(hWnd, [](UiState& s) { s.closeGreyed = false; });
    return nullptr;
  }
  return systemMenuOf(hWnd);
}

BOOL EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable) {
  const HWND window = windowOfMenu(hMenu);
  // A valid handle has 1 in its low four bits, because the window value is a multiple of 16. Close
  // is the one command kept, and only by command id; anything else gets -1.
  if (!hMenu || (reinterpret_cast<ULONG_PTR>(hMenu) & 0xF) != 1 || !IsWindow(window) ||
      (uEnable & MF_BYPOSITION) || uIDEnableItem != SC_CLOSE)
    return -1;
  bool wasGreyed = false;
  platform::changeUi(window, [&](UiState& s) {
    wasGreyed = s.closeGreyed;
    // Grey and disabled are stored as one flag, which Desktop::closeFromTitleBar consults. The
    // earlier state is returned, as MF_GRAYED or MF_ENABLED.
    s.closeGreyed = (uEnable & (MF_GRAYED | MF_DISABLED)) != 0;
  });
  return wasGreyed ? MF_GRAYED : MF_ENABLED;
}
