// Making dialogs from templates and running them modally; shared by dialog
// boxes, message boxes and property sheets.
#pragma once

#include <optional>

#include "platform/ResourceTable.h"
#include "ui/UiState.h"
#include "win/Dialogs.h"

namespace platform {

// The template of a dialog resource in the thread's language; nothing, with
// the last error set, when the module or the resource is missing.
std::optional<DialogTemplate> findDialogTemplate(HINSTANCE instance, LPCWSTR name);

struct DialogRequest {
  HINSTANCE instance = nullptr;
  const DialogTemplate* dialog = nullptr;
  HWND parent = nullptr;
  DLGPROC procedure = nullptr;
  LPARAM parameter = 0;
  UiState::Kind kind = UiState::Kind::Dialog;
};

// A control of a template built in code, its rectangle in dialog units.
inline DialogItem dialogItem(const wchar_t* className, int id, DWORD style, RECT units, std::wstring text = {}) {
  DialogItem item;
  item.className = className;
  item.id = id;
  item.style = WS_CHILD | WS_VISIBLE | style;
  item.x = units.left;
  item.y = units.top;
  item.cx = units.right - units.left;
  item.cy = units.bottom - units.top;
  item.text = std::move(text);
  return item;
}

// Creates the dialog and its controls and sends WM_INITDIALOG; null when the
// window could not be made. Not shown unless the template says WS_VISIBLE.
HWND createDialog(const DialogRequest& request);

// The modal loop of win/Dialogs.h for a made dialog: shows it, disables the
// owner, serves the thread's queue until the dialog ends, then destroys it.
// EndDialog's result, or 0.
INT_PTR runModal(HWND dialog, HWND owner);

// The base units of a dialog font (win/Dialogs.h, MapDialogRect) at the
// screen's DPI; an empty face is the system font.
void dialogBaseUnits(const std::wstring& face, int points, int& x, int& y);

// The top-level window of `window` (itself when it is one); null when gone.
HWND topLevelOf(HWND window);

}  // namespace platform
