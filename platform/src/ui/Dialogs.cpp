// Dialogs: made from templates, the dialog class's procedure, the modal loop.
#include <mutex>

#include "platform/Machine.h"
#include "platform/ModuleTable.h"
#include "ui/DialogFactory.h"
#include "ui/GdiObjects.h"
#include "win/Controls.h"
#include "win/Dialogs.h"
#include "win/Errors.h"
#include "win/Resources.h"
#include "win/Version.h"

namespace platform {

// Accepts only integer resource ids; a string name fails like a missing resource. The template is
// returned by value, so a caller may alter it without touching the module's table.
std::optional<DialogTemplate> findDialogTemplate(HINSTANCE instance, LPCWSTR name) {
  if (!name || !IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return std::nullopt;
  }
  auto table = Machine::instance().modules().resources(instance);
  if (!table) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return std::nullopt;
  }
  const auto* dialog =
      table->dialog(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)), LANGIDFROMLCID(GetThreadLocale()));
  if (!dialog) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return std::nullopt;
  }
  return *dialog;
}

HWND topLevelOf(HWND window) {
  auto& station = WindowStation::instance();
  std::lock_guard lock(station.mutex());
  // The handle is looked up first under the same lock, so a window that is gone gives null.
  return station.windows().find(window) ? station.windows().root(window) : nullptr;
}

namespace {

// Converts edges, not sizes, so controls that touch in dialog units still touch in pixels. With a
// base width of 6, edges 1 and 2 become 2 and 3: a width of 1, although one unit alone would round
// to 2.
RECT pixelsOf(const RECT& units, int baseX, int baseY) {
  return RECT{MulDiv(units.left, baseX, 4), MulDiv(units.top, baseY, 8), MulDiv(units.right, baseX, 4),
              MulDiv(units.bottom, baseY, 8)};
}

}  // namespace

// Works in a fixed order: font, window, UI state, controls, WM_INITDIALOG, then showing. The
// dialog procedure can therefore find every control that could be made when it gets WM_INITDIALOG.
HWND createDialog(const DialogRequest& request) {
  const DialogTemplate& dialog = *request.dialog;
  HWND parent = request.parent;
  // A dialog that is not a child is owned by a top-level window, so a control passed as parent is
  // replaced by its root.
  if (parent && !(dialog.style & WS_CHILD)) parent = topLevelOf(parent);
  HFONT font = nullptr;
  if (!dialog.fontFace.empty()) {
    LOGFONTW logFont{};
    // A negative height asks for character height rather than cell height: 8 points at 96 DPI give
    // -11.
    logFont.lfHeight = -MulDiv(dialog.fontPoints, screenDpi(), 72);
    logFont.lfWeight = dialog.fontWeight ? dialog.fontWeight : FW_NORMAL;
    logFont.lfItalic = dialog.fontItalic ? 1 : 0;
    logFont.lfCharSet = DEFAULT_CHARSET;
    // The structure starts zeroed and one place is spared, so a face name that is too long is cut
    // but still terminated.
    dialog.fontFace.copy(logFont.lfFaceName, LF_FACESIZE - 1);
    font = CreateFontIndirectW(&logFont);
  }
  const RECT units{dialog.x, dialog.y, dialog.x + dialog.cx, dialog.y + dialog.cy};
  int baseX = 0, baseY = 0;
  dialogBaseUnits(dialog.fontFace, dialog.fontPoints, baseX, baseY);
  const RECT pixels = pixelsOf(units, baseX, baseY);
  // Created hidden even when the template says visible, so that it does not appear before its
  // controls exist and WM_INITDIALOG has run.
  const HWND window = CreateWindowExW(dialog.exStyle | WS_EX_CONTROLPARENT, L"#32770", dialog.caption.c_str(),
                                      dialog.style & ~WS_VISIBLE, pixels.left, pixels.top,
                                      pixels.right - pixels.left, pixels.bottom - pixels.top, parent, nullptr,
                                      request.instance, nullptr);
  if (!window) {
    // No window has taken charge of the font yet, so it has to be deleted here.
    if (font) DeleteObject(font);
    return nullptr;
  }
  // Set only once the window exists, so messages sent during creation find no dialog procedure in
  // DefDlgProcW and get the default treatment.
  SetWindowLongPtrW(window, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(request.procedure));
  changeUi(window, [&](UiState& s) {
    s.kind = request.kind;
    s.hasRect = true;
    s.dialogUnits = units;
    s.pixels = pixels;
    s.font = font;
    // Tells DefDlgProcW to delete the font when the dialog gets WM_NCDESTROY.
    s.ownsFont = font != nullptr;
    s.fontFace = dialog.fontFace;
    s.fontPoints = dialog.fontPoints;
  });
  if (font) SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

  HWND focus = nullptr;
  for (const auto& item : dialog.items) {
    const RECT itemUnits{item.x, item.y, item.x + item.cx, item.y + item.cy};
    const RECT itemPixels = pixelsOf(itemUnits, baseX, baseY);
    const HWND control = CreateWindowExW(
        item.exStyle, item.className.c_str(), item.text.c_str(), item.style | WS_CHILD, itemPixels.left,
        itemPixels.top, itemPixels.right - itemPixels.left, itemPixels.bottom - itemPixels.top, window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), request.instance, nullptr);
    if (!control) continue;  // a class the program never registered, as Windows skips it
    changeUi(control, [&](UiState& s) {
      s.hasRect = true;
      s.dialogUnits = itemUnits;
      s.pixels = itemPixels;
    });
    // The low style bits of a static control hold its type as a number, not as flags, so they are
    // masked out and compared whole.
    const DWORD type = item.style & SS_TYPEMASK;
    if (item.imageId && item.className == L"Static" && (type == SS_ICON || type == SS_BITMAP)) {
      const HANDLE image = type == SS_ICON ? static_cast<HANDLE>(LoadIconW(request.instance, MAKEINTRESOURCEW(item.imageId)))
                                           : static_cast<HANDLE>(LoadBitmapW(request.instance, MAKEINTRESOURCEW(item.imageId)));
      // The two messages differ in layout: STM_SETICON takes the handle in wParam, STM_SETIMAGE
      // takes the image type there and the handle in lParam.
      SendMessageW(control, type == SS_ICON ? STM_SETICON : STM_SETIMAGE,
                   type == SS_ICON ? reinterpret_cast<WPARAM>(image) : IMAGE_BITMAP, reinterpret_cast<LPARAM>(image));
    }
    if (font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The first tab stop in template order becomes the wParam of WM_INITDIALOG; it stays null when
    // there is none.
    if (!focus && (item.style & WS_TABSTOP)) focus = control;
  }
  SendMessageW(window, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), request.parameter);
  // The dialog procedure may have destroyed the window during WM_INITDIALOG, so it is checked
  // again before showing and before returning.
  if (IsWindow(window) && (dialog.style & WS_VISIBLE)) ShowWindow(window, SW_SHOW);
  return IsWindow(window) ? window : nullptr;
}

INT_PTR runModal(HWND dialog, HWND owner) {
  auto& station = WindowStation::instance();
  {
    std::lock_guard lock(station.mutex());
    if (auto window = station.windows().find(dialog)) window->modal = true;
  }
  // An owner that was already disabled, perhaps by another modal dialog, is left alone and so is
  // not enabled by mistake afterwards.
  const bool disableOwner = owner && IsWindowEnabled(owner);
  if (disableOwner) EnableWindow(owner, FALSE);
  ShowWindow(dialog, SW_SHOW);
  // The fallback of true makes a dialog that no longer exists count as ended.
  const auto ended = [&] { return readUi(dialog, true, [](UiState& s) { return s.ended; }); };
  bool quit = false;
  int quitCode = 0;
  // The test comes before the first read, so a dialog ended during WM_INITDIALOG does not wait for
  // a message. Losing the owner ends the loop too.
  while (!ended() && (!owner || IsWindow(owner))) {
    MSG message;
    // No window filter: the thread's other windows keep working while the dialog is up.
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      // WM_QUIT belongs to the outer loop as well; its code is kept and posted again at the end.
      quit = true;
      quitCode = static_cast<int>(message.wParam);
      break;
    }
    if (got < 0) break;
    // The dialog gets the first look, for Enter and Escape; messages for windows outside it are
    // dispatched in the usual way.
    if (!IsDialogMessageW(dialog, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  // Read before DestroyWindow, because the result lives in the dialog's UI state. Leaving the loop
  // without EndDialog gives 0.
  const INT_PTR result = readUi(dialog, INT_PTR{0}, [](UiState& s) { return s.ended ? s.result : 0; });
  // The owner is enabled before the dialog is destroyed, so it can take input again by the time
  // the dialog is gone.
  if (disableOwner && IsWindow(owner)) EnableWindow(owner, TRUE);
  bool destroyedElsewhere = false;
  {
    // Clearing the flag and noticing that the window is gone happen under one lock, so the answer
    // cannot change between the two.
    std::lock_guard lock(station.mutex());
    if (auto window = station.windows().find(dialog))
      window->modal = false;
    else
      destroyedElsewhere = true;
  }
  if (destroyedElsewhere) {
    // Takes back the wake-up that the destruction posted.
    MSG wake;
    const HWND threadMessages = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));
    // Looks without removing first, so that a different message at the head stays in the queue.
    // The handle -1 limits the search to messages posted to the thread itself.
    if (PeekMessageW(&wake, threadMessages, 0, 0, PM_NOREMOVE) && wake.message == WM_NULL)
      PeekMessageW(&wake, threadMessages, 0, 0, PM_REMOVE);
  }
  if (IsWindow(dialog)) DestroyWindow(dialog);
  if (quit) PostQuitMessage(quitCode);
  return result;
}

}  // namespace platform

using platform::UiState;

namespace {

// Messages whose answer is the dialog procedure's result itself.
bool answersDirectly(UINT message) {
  // For these messages even 0 is an answer, so DefDlgProcW returns it unchanged and skips the
  // default handling.
  constexpr UINT kCompareItem = 0x0039, kVKeyToItem = 0x002E, kCharToItem = 0x002F, kQueryDragIcon = 0x0037;
  constexpr UINT kCtlColorFirst = 0x0132, kCtlColorLast = 0x0138;
  return message == WM_INITDIALOG || message == kCompareItem || message == kVKeyToItem || message == kCharToItem ||
         message == kQueryDragIcon || (message >= kCtlColorFirst && message <= kCtlColorLast);
}

// The control is absent or enabled.
bool mayUse(HWND dialog, int id) {
  // An absent control counts as usable, so Escape or closing still sends IDCANCEL in a dialog
  // without a Cancel button.
  const HWND control = GetDlgItem(dialog, id);
  return !control || IsWindowEnabled(control);
}

// Imitates a button click; the handle in lParam is null when the dialog has no control with that
// id.
void command(HWND dialog, int id) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

LRESULT defaultDialogMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      // Closing acts as Cancel and is ignored while that button is disabled. The command is
      // posted, so it runs after the current message has finished.
      if (mayUse(dialog, IDCANCEL))
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
      return 0;
    case WM_SETFONT:
      platform::changeUi(dialog, [&](UiState& s) { s.font = reinterpret_cast<HFONT>(wParam); });
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(platform::readUi(dialog, HFONT{}, [](UiState& s) { return s.font; }));
    case DM_GETDEFID: {
      const int id = platform::readUi(dialog, 0, [](UiState& s) { return s.defaultId; });
      // The id sits in the low word and DC_HASDEFID in the high word, so a caller can tell a real
      // id from the plain 0 that means none is set.
      return id ? MAKELPARAM(static_cast<WORD>(id), static_cast<WORD>(DC_HASDEFID)) : 0;
    }
    case DM_SETDEFID:
      platform::changeUi(dialog, [&](UiState& s) { s.defaultId = static_cast<int>(wParam); });
      return TRUE;
    case WM_SETICON: {
      HICON previous = nullptr;
      platform::changeUi(dialog, [&](UiState& s) {
        // Every wParam other than ICON_SMALL selects the big icon. The handle replaced goes back
        // to the caller and is not destroyed here.
        HICON& slot = wParam == ICON_SMALL ? s.smallIcon : s.bigIcon;
        previous = slot;
        slot = reinterpret_cast<HICON>(lParam);
      });
      return reinterpret_cast<LRESULT>(previous);
    }
    default: {
      const LRESULT result = DefWindowProcW(dialog, message, wParam, lParam);
      // Comes after DefWindowProcW, so anyone woken by the notice reads the new caption.
      if (message == WM_SETTEXT) platform::Desktop::instance().noteChange();
      return result;
    }
  }
}

}  // namespace

// Offers each message to the dialog procedure first and falls back to defaultDialogMessage when it
// declines. A nonzero answer only means handled; the actual result comes from the DWLP_MSGRESULT
// slot, except for the messages in answersDirectly.
LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
  const auto procedure = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hDlg, DWLP_DLGPROC));
  LRESULT result = 0;
  bool handled = false;
  if (procedure) {
    // Cleared for each message, so a procedure that returns TRUE without setting a result yields 0
    // and not a leftover from an earlier message.
    SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, 0);
    const INT_PTR answer = procedure(hDlg, Msg, wParam, lParam);
    if (answersDirectly(Msg)) {
      result = answer;
      handled = true;
    } else if (answer) {
      // The procedure may have destroyed the dialog, in which case the slot can no longer be read.
      result = IsWindow(hDlg) ? GetWindowLongPtrW(hDlg, DWLP_MSGRESULT) : 0;
      handled = true;
    }
  }
  if (Msg == WM_NCDESTROY) {
    // The font the template asked for goes with the dialog.
    HFONT owned = nullptr;
    // The handle is taken and the flag dropped in one change; the deletion follows outside the
    // callback.
    platform::changeUi(hDlg, [&](UiState& s) {
      if (s.ownsFont) owned = s.font;
      s.ownsFont = false;
    });
    if (owned) DeleteObject(owned);
  }
  if (handled || !IsWindow(hDlg)) return result;
  return defaultDialogMessage(hDlg, Msg, wParam, lParam);
}

namespace {

// A dialog from a resource; a modal one is never a child.
HWND dialogFromResource(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC procedure, LPARAM parameter,
                        bool modal) {
  auto dialog = platform::findDialogTemplate(instance, name);
  if (!dialog) return nullptr;
  // Edits the copy that findDialogTemplate returned, so the module's resource keeps its style.
  if (modal) dialog->style &= ~WS_CHILD;
  platform::DialogRequest request;
  request.instance = instance;
  request.dialog = &*dialog;
  request.parent = parent;
  request.procedure = procedure;
  request.parameter = parameter;
  return platform::createDialog(request);
}

}  // namespace

HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
  return dialogFromResource(hInstance, lpTemplateName, hWndParent, lpDialogFunc, dwInitParam, false);
}

INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
  const HWND window = dialogFromResource(hInstance, lpTemplateName, hWndParent, lpDialogFunc, dwInitParam, true);
  // Creation failed, which is reported as -1 so that it differs from the 0 of a loop that stopped
  // without EndDialog.
  if (!window) return -1;
  // The whole top-level window is disabled, even when the caller named a control inside it as
  // parent.
  return platform::runModal(window, hWndParent ? platform::topLevelOf(hWndParent) : nullptr);
}

// Only records the result and hides the dialog; runModal sees the flag, reads the result and
// destroys the window. A dialog without that loop stays in existence until its owner destroys it.
BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
  const bool found = platform::changeUi(hDlg, [&](UiState& s) {
    s.ended = true;
    s.result = nResult;
  });
  if (!found) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  ShowWindow(hDlg, SW_HIDE);
  // Wakes the modal loop when this runs inside a sent message.
  PostMessageW(hDlg, WM_NULL, 0, 0);
  return TRUE;
}

BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg) {
  if (!lpMsg || !lpMsg->hwnd || !IsWindow(hDlg)) return FALSE;
  bool inside = false;
  // Climbs parents only while the window is a child. GetParent would return the owner of a popup,
  // and a popup's messages do not belong to the dialog that owns it.
  for (HWND window = lpMsg->hwnd; window && !inside; window = (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) ? GetParent(window) : nullptr)
    inside = window == hDlg;
  if (!inside) return FALSE;
  if (lpMsg->message == WM_KEYDOWN && lpMsg->wParam == VK_RETURN) {
    const LRESULT defId = SendMessageW(hDlg, DM_GETDEFID, 0, 0);
    // Without a default id, Enter stands for IDOK.
    const int id = HIWORD(static_cast<ULONG_PTR>(defId)) == DC_HASDEFID ? LOWORD(static_cast<ULONG_PTR>(defId)) : IDOK;
    // The key is used up even when the button is disabled and no command is sent.
    if (mayUse(hDlg, id)) command(hDlg, id);
    return TRUE;
  }
  if (lpMsg->message == WM_KEYDOWN && lpMsg->wParam == VK_ESCAPE) {
    if (mayUse(hDlg, IDCANCEL)) command(hDlg, IDCANCEL);
    return TRUE;
  }
  // Already dispatched here; TRUE tells the caller not to dispatch the message a second time.
  DispatchMessageW(lpMsg);
  return TRUE;
}
