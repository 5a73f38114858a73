// Wizard property sheets: the sheet window, its pages and navigation.
#include <algorithm>
#include <cstring>

#include "ui/DialogFactory.h"
#include "ui/GdiObjects.h"
#include "ui/PropertySheet.h"
#include "win/Errors.h"
#include "win/PropertySheets.h"
#include "win/Resources.h"

using platform::PropertySheet;
using platform::UiState;

namespace {

// Runs a wizard as one modal frame whose pages are child dialogs, each made when it is first
// shown. PropertySheetW gathers the page handles, loads their templates, creates the frame, ties
// the PropertySheet to it and enters the modal loop. From then on sheetProcedure turns button
// commands and PSM_ messages into moves between pages, cancelling or finishing, and the pages can
// object through their answers to WM_NOTIFY. Gathered pages belong to the call, which frees them
// when setup fails or the loop ends.
constexpr DWORD kMaxPageSize = 64 * 1024;
constexpr UINT kMaxPages = 100;

PropertySheet* sheetOf(HWND window) { return reinterpret_cast<PropertySheet*>(GetWindowLongPtrW(window, DWLP_USER)); }

std::wstring textOf(HINSTANCE instance, LPCWSTR text) {
  if (!text) return {};
  if (!IS_INTRESOURCE(text)) return text;
  const wchar_t* data = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself. That text
  // need not end in a null, so the returned length bounds the copy.
  const int length = LoadStringW(instance, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(text)),
                                 reinterpret_cast<LPWSTR>(&data), 0);
  return length > 0 && data ? std::wstring(data, static_cast<std::size_t>(length)) : std::wstring();
}

platform::DesktopImage bitmapOf(HINSTANCE instance, LPCWSTR name, HBITMAP given, bool useGiven) {
  // A bitmap the caller gave stays the caller's. One loaded below is deleted once its image has
  // been copied.
  if (useGiven) return platform::imageOf(given);
  const HBITMAP bitmap = LoadBitmapW(instance, name);
  platform::DesktopImage image = platform::imageOf(bitmap);
  if (bitmap) DeleteObject(bitmap);
  return image;
}

LRESULT notify(PropertySheet& sheet, int index, UINT code) {
  const HWND page = sheet.pages[static_cast<std::size_t>(index)]->window;
  // A page never shown has no window to ask, and the 0 reads as no objection. The index itself
  // must be valid.
  if (!page) return 0;
  PSHNOTIFY message{};
  message.hdr.hwndFrom = sheet.window;
  message.hdr.idFrom = 0;
  message.hdr.code = code;
  return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&message));
}

void showButton(HWND sheet, int id, bool visible, bool enabled) {
  const HWND button = GetDlgItem(sheet, id);
  ShowWindow(button, visible ? SW_SHOW : SW_HIDE);
  EnableWindow(button, enabled ? TRUE : FALSE);
}

void setButtons(HWND sheet, LPARAM flags) {
  showButton(sheet, ID_WIZBACK, true, flags & PSWIZB_BACK);
  // Next and Finish occupy the same place, so exactly one is shown. PSWIZB_DISABLEDFINISH alone
  // shows Finish greyed.
  const bool finish = flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH);
  showButton(sheet, ID_WIZNEXT, !finish, !finish && (flags & PSWIZB_NEXT));
  showButton(sheet, ID_WIZFINISH, finish, flags & PSWIZB_FINISH);
}

// Pages name a destination by dialog id, not by position. -1 means that no page has that id, and
// the callers' range checks then stop the move.
int indexOfDialog(const PropertySheet& sheet, LRESULT dialogId) {
  for (std::size_t i = 0; i < sheet.pages.size(); ++i) {
    const LPCWSTR name = sheet.pages[i]->page().pszTemplate;
    if (IS_INTRESOURCE(name) && reinterpret_cast<ULONG_PTR>(name) == static_cast<ULONG_PTR>(dialogId))
      return static_cast<int>(i);
  }
  return -1;
}

INT_PTR CALLBACK sheetProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Makes the page's window on its first activation.
bool makePage(PropertySheet& sheet, int index) {
  PSP& page = *sheet.pages[static_cast<std::size_t>(index)];
  if (page.window) return true;
  // Works on a copy, so the page's own template keeps its style and position.
  platform::DialogTemplate dialog = page.dialog;
  // Strips what would make the page a separate framed window. WS_VISIBLE goes too, because setPage
  // decides when the page appears.
  dialog.style = (dialog.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_DISABLED | WS_VISIBLE | WS_THICKFRAME)) |
                 WS_CHILD;
  dialog.x = dialog.y = 0;
  platform::DialogRequest request;
  request.instance = page.page().hInstance;
  request.dialog = &dialog;
  request.parent = sheet.window;
  request.procedure = page.page().pfnDlgProc;
  // WM_INITDIALOG receives a pointer into the page's own copy, including any extra bytes the
  // caller appended, so that copy must outlive the window.
  request.parameter = reinterpret_cast<LPARAM>(&page.page());
  request.kind = UiState::Kind::Page;
  const HWND made = platform::createDialog(request);
  platform::changeUi(sheet.window, [&](UiState&) { page.window = made; });
  return made != nullptr;
}

// Shows page `target` (moving on by `direction` past pages that refuse);
// false when the old page refused to go.
bool setPage(PropertySheet& sheet, int target, int direction) {
  const int old = sheet.current;
  if (old >= 0) {
    // A nonzero answer keeps the old page, before anything has been hidden.
    if (notify(sheet, old, PSN_KILLACTIVE)) return false;
    ShowWindow(sheet.pages[static_cast<std::size_t>(old)]->window, SW_HIDE);
  }
  const int count = static_cast<int>(sheet.pages.size());
  // The count bounds pages that keep redirecting to each other: with 3 pages, at most 4 are tried.
  for (int tries = 0; tries <= count && target >= 0 && target < count; ++tries) {
    if (!makePage(sheet, target)) break;
    const HWND page = sheet.pages[static_cast<std::size_t>(target)]->window;
    // Set before PSN_SETACTIVE, so a page that asks for the current page from its handler finds
    // itself.
    platform::changeUi(sheet.window, [&](UiState&) { sheet.current = target; });
    SetWindowTextW(sheet.window, sheet.pages[static_cast<std::size_t>(target)]->dialog.caption.c_str());
    // These defaults must come before PSN_SETACTIVE, or they would overwrite the buttons the page
    // chooses in its handler.
    setButtons(sheet.window, target > 0 ? (PSWIZB_BACK | PSWIZB_NEXT) : PSWIZB_NEXT);
    ShowWindow(page, SW_SHOW);
    const LRESULT answer = notify(sheet, target, PSN_SETACTIVE);
    if (answer == 0) return true;
    ShowWindow(page, SW_HIDE);
    // -1 passes over the page: going forward, a refusal by page 1 leads to page 2. Another nonzero
    // answer is a dialog id, and an unknown one ends the loop.
    target = answer == -1 ? target + direction : indexOfDialog(sheet, answer);
  }
  // Nothing took it: the old page stays.
  if (old >= 0) {
    platform::changeUi(sheet.window, [&](UiState&) { sheet.current = old; });
    ShowWindow(sheet.pages[static_cast<std::size_t>(old)]->window, SW_SHOW);
    SetWindowTextW(sheet.window, sheet.pages[static_cast<std::size_t>(old)]->dialog.caption.c_str());
  }
  return false;
}

void navigate(PropertySheet& sheet, int direction) {
  if (sheet.current < 0) return;
  // The page answers 0 to move one step, -1 to stay, or the dialog id of the page to go to.
  const LRESULT answer = notify(sheet, sheet.current, direction > 0 ? PSN_WIZNEXT : PSN_WIZBACK);
  if (answer == -1) return;
  const int target = answer == 0 ? sheet.current + direction : indexOfDialog(sheet, answer);
  // Back on the first page gives -1 and Next on the last gives the page count; both are ignored
  // before the page is told it loses activation.
  if (target < 0 || target >= static_cast<int>(sheet.pages.size())) return;
  setPage(sheet, target, direction);
}

void cancel(PropertySheet& sheet) {
  if (sheet.current >= 0 && notify(sheet, sheet.current, PSN_QUERYCANCEL)) return;
  // Pages that were never shown have no window, so notify passes over them.
  for (int i = 0; i < static_cast<int>(sheet.pages.size()); ++i) notify(sheet, i, PSN_RESET);
  // This becomes PropertySheetW's result: 0 for cancelled, 1 for finished.
  EndDialog(sheet.window, 0);
}

void finish(PropertySheet& sheet) {
  if (sheet.current >= 0 && notify(sheet, sheet.current, PSN_WIZFINISH)) return;
  EndDialog(sheet.window, 1);
}

INT_PTR answer(HWND window, LRESULT result) {
  // A dialog procedure's return value only says that the message was handled. The sender's result
  // has to go through DWLP_MSGRESULT.
  SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
  return TRUE;
}

INT_PTR CALLBACK sheetProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  PropertySheet* sheet = sheetOf(window);
  // The pointer is stored only after the frame has been created, so messages sent during creation
  // get default handling.
  if (!sheet) return FALSE;
  switch (message) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case ID_WIZBACK:
          navigate(*sheet, -1);
          return TRUE;
        case ID_WIZNEXT:
          navigate(*sheet, +1);
          return TRUE;
        case ID_WIZFINISH:
          finish(*sheet);
          return TRUE;
        case IDCANCEL:
          cancel(*sheet);
          return TRUE;
        default:
          return FALSE;
      }
    case PSM_SETWIZBUTTONS:
      setButtons(window, lParam);
      return answer(window, 0);
    case PSM_PRESSBUTTON: {
      static constexpr int ids[] = {ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDOK, 0, IDCANCEL, IDHELP};
      // wParam indexes the table. The 0 at index 4 marks a button this frame does not offer,
      // refused like an index past the end.
      if (wParam >= std::size(ids) || !ids[wParam]) return answer(window, FALSE);
      const int id = ids[wParam];
      // Posted, not sent, so a page can press a button from inside its own notification handler
      // and finish that handler first.
      PostMessageW(window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
      return answer(window, TRUE);
    }
    case PSM_CANCELTOCLOSE:
      EnableWindow(GetDlgItem(window, IDCANCEL), FALSE);
      return answer(window, 0);
    case PSM_SETCURSEL: {
      int index = static_cast<int>(wParam);
      // A page handle in lParam takes precedence over the index in wParam.
      if (lParam) {
        const auto it = std::find(sheet->pages.begin(), sheet->pages.end(), reinterpret_cast<HPROPSHEETPAGE>(lParam));
        index = it == sheet->pages.end() ? -1 : static_cast<int>(it - sheet->pages.begin());
      }
      if (index < 0 || index >= static_cast<int>(sheet->pages.size())) return answer(window, FALSE);
      // The direction also decides where a refusal leads: from page 3 to page 1, a refusing page 1
      // passes on to page 0.
      return answer(window, setPage(*sheet, index, index >= sheet->current ? 1 : -1) ? TRUE : FALSE);
    }
    case PSM_GETCURRENTPAGEHWND:
      return answer(window, reinterpret_cast<LRESULT>(
                                sheet->current >= 0 ? sheet->pages[static_cast<std::size_t>(sheet->current)]->window
                                                    : nullptr));
    case PSM_INDEXTOPAGE:
      return answer(window, wParam < sheet->pages.size() ? reinterpret_cast<LRESULT>(sheet->pages[wParam]) : 0);
    case DM_GETDEFID: {
      // The default button follows whichever of Next and Finish is showing.
      const bool finishShown = IsWindowVisible(GetDlgItem(window, ID_WIZFINISH));
      return answer(window, MAKELPARAM(static_cast<WORD>(finishShown ? ID_WIZFINISH : ID_WIZNEXT),
                                       static_cast<WORD>(DC_HASDEFID)));
    }
    default:
      return FALSE;
  }
}

platform::DialogItem sheetButton(int id, const wchar_t* text, int x, DWORD style) {
  return platform::dialogItem(L"Button", id, WS_TABSTOP | style, {x, 176, x + 50, 190}, text);
}

}  // namespace

HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW constPropSheetPagePointer) {
  const auto* description = constPropSheetPagePointer;
  // Only templates named by a nonzero integer resource id are accepted, which is what lets
  // indexOfDialog compare ids.
  if (!description || description->dwSize < PROPSHEETPAGEW_V2_SIZE || description->dwSize > kMaxPageSize ||
      (description->dwFlags & PSP_DLGINDIRECT) || !description->pfnDlgProc ||
      !IS_INTRESOURCE(description->pszTemplate) || !description->pszTemplate) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* page = new PSP;
  // A shorter, older description is padded with zeros to the full structure, so reading its later
  // fields stays within the copy. A longer one keeps its extra bytes.
  page->copy.assign(std::max<std::size_t>(description->dwSize, sizeof(PROPSHEETPAGEW)), 0);
  std::memcpy(page->copy.data(), description, description->dwSize);
  return page;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE hPage) {
  if (!hPage) return FALSE;
  // Only for pages not handed to PropertySheetW, which deletes its pages itself; a second delete
  // would corrupt the heap.
  delete hPage;
  return TRUE;
}

INT_PTR PropertySheetW(LPCPROPSHEETHEADERW lppsph) {
  constexpr DWORD kSmallest = offsetof(PROPSHEETHEADERW, hbmWatermark);
  if (!lppsph || lppsph->dwSize < kSmallest || lppsph->dwSize > sizeof(PROPSHEETHEADERW) ||
      (lppsph->dwFlags & PSH_MODELESS) || lppsph->nPages == 0 || lppsph->nPages > kMaxPages || !lppsph->phpage) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  PROPSHEETHEADERW header{};
  // The zeroed copy makes fields beyond a shorter header read as null.
  std::memcpy(&header, lppsph, lppsph->dwSize);

  auto sheet = std::make_shared<PropertySheet>();
  // Deletes both pages made here and handles passed in, then empties the list so that no dangling
  // pointer remains.
  const auto release = [&] {
    for (HPROPSHEETPAGE page : sheet->pages) delete page;
    sheet->pages.clear();
  };
  if (header.dwFlags & PSH_PROPSHEETPAGE) {
    const auto* bytes = reinterpret_cast<const BYTE*>(header.ppsp);
    for (UINT i = 0; i < header.nPages; ++i) {
      const auto* description = reinterpret_cast<LPCPROPSHEETPAGEW>(bytes);
      HPROPSHEETPAGE page = CreatePropertySheetPageW(description);
      if (!page) {
        release();
        return -1;
      }
      sheet->pages.push_back(page);
      // Steps by each entry's own size, since entries may carry extra data behind the structure.
      bytes += description->dwSize;
    }
  } else {
    for (UINT i = 0; i < header.nPages; ++i) {
      if (!header.phpage[i]) {
        release();
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
      }
      sheet->pages.push_back(header.phpage[i]);
    }
  }
  const UINT start = (header.dwFlags & PSH_USESTARTPAGE) ? 0 : header.nStartPage;
  bool ready = start < sheet->pages.size();
  for (HPROPSHEETPAGE page : sheet->pages) {
    if (!ready) break;
    // Every template is found before the frame is created, so a missing one fails the call instead
    // of stopping the wizard halfway.
    auto dialog = platform::findDialogTemplate(page->page().hInstance, page->page().pszTemplate);
    if (!dialog) {
      ready = false;
      break;
    }
    page->dialog = std::move(*dialog);
    const auto& description = page->page();
    if (description.dwFlags & PSP_USEHEADERTITLE) page->headerTitle = textOf(description.hInstance, description.pszHeaderTitle);
    if (description.dwFlags & PSP_USEHEADERSUBTITLE)
      page->headerSubtitle = textOf(description.hInstance, description.pszHeaderSubTitle);
  }
  if (!ready) {
    release();
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (header.dwFlags & PSH_WATERMARK)
    sheet->watermark = bitmapOf(header.hInstance, header.pszbmWatermark, header.hbmWatermark,
                                header.dwFlags & PSH_USEHBMWATERMARK);
  if ((header.dwFlags & PSH_HEADER) && lppsph->dwSize >= sizeof(PROPSHEETHEADERW))
    sheet->header = bitmapOf(header.hInstance, header.pszbmHeader, header.hbmHeader, header.dwFlags & PSH_USEHBMHEADER);

  platform::DialogTemplate frame;
  frame.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  frame.fontFace = L"MS Shell Dlg";
  frame.fontPoints = 8;
  frame.cx = 317;
  frame.cy = 193;
  frame.items = {sheetButton(ID_WIZBACK, L"< &Back", 150, BS_PUSHBUTTON),
                 sheetButton(ID_WIZNEXT, L"&Next >", 200, BS_DEFPUSHBUTTON),
                 sheetButton(ID_WIZFINISH, L"Finish", 200, BS_DEFPUSHBUTTON),
                 sheetButton(IDCANCEL, L"Cancel", 260, BS_PUSHBUTTON)};
  platform::DialogRequest request;
  request.instance = header.hInstance;
  request.dialog = &frame;
  request.parent = header.hwndParent;
  request.procedure = sheetProcedure;
  request.kind = UiState::Kind::Sheet;
  const HWND window = platform::createDialog(request);
  if (!window) {
    release();
    return -1;
  }
  sheet->window = window;
  // The window's state shares ownership of the sheet, while DWLP_USER below holds only a plain
  // pointer.
  platform::changeUi(window, [&](UiState& s) { s.sheet = sheet; });
  SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(sheet.get()));
  ShowWindow(GetDlgItem(window, ID_WIZFINISH), SW_HIDE);
  if (header.dwFlags & PSH_USECALLBACK && header.pfnCallback) header.pfnCallback(window, PSCB_INITIALIZED, 0);
  // Comes after the sheet is tied to the window, because a page may send PSM_ messages to the
  // frame while it is being activated.
  setPage(*sheet, static_cast<int>(start), +1);
  const INT_PTR result =
      platform::runModal(window, header.hwndParent ? platform::topLevelOf(header.hwndParent) : nullptr);
  // Pages must last through the modal loop, since their dialogs were given pointers into them.
  release();
  return result;
}
