// The system's classes: the dialog class and the controls' procedures.
#include <algorithm>
#include <mutex>

#include "ui/UiState.h"
#include "user/WindowClassTable.h"
#include "win/Controls.h"
#include "win/Dialogs.h"
#include "win/Errors.h"

namespace platform {

// The state is created on first use and stays with the window; null means that no window has this
// handle. No lock is taken here: checkInGroup calls this with the station's mutex held.
std::shared_ptr<UiState> uiStateOf(WindowStation& station, HWND handle) {
  auto window = station.windows().find(handle);
  if (!window) return nullptr;
  if (!window->ui) window->ui = std::make_shared<UiState>();
  return window->ui;
}

}  // namespace platform

namespace {

using platform::UiState;
using platform::WindowStation;

// WM_COMMAND carries the control's id in the low word of wParam, the code in the high word and the
// control's handle in lParam. A control without a parent notifies nobody.
void notifyParent(HWND control, WORD code) {
  const HWND parent = GetParent(control);
  if (parent) SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
                           reinterpret_cast<LPARAM>(control));
}

// WM_SETFONT and WM_GETFONT of every control; true when handled.
bool fontMessage(HWND window, UINT message, WPARAM wParam, LRESULT& result) {
  if (message == WM_SETFONT) {
    platform::changeUi(window, [&](UiState& s) { s.font = reinterpret_cast<HFONT>(wParam); });
    result = 0;
    return true;
  }
  if (message == WM_GETFONT) {
    result = reinterpret_cast<LRESULT>(platform::readUi(window, HFONT{}, [](UiState& s) { return s.font; }));
    return true;
  }
  return false;
}

LRESULT defaultProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
  // Only after the default handling, so that the new text is in place when the change is noted.
  if (message == WM_SETTEXT) platform::Desktop::instance().noteChange();
  return result;
}

// An auto radio button was clicked: it is checked and the other auto radio
// buttons of its group cleared.
void checkInGroup(HWND button) {
  auto& station = WindowStation::instance();
  {
    std::lock_guard lock(station.mutex());
    auto self = station.windows().find(button);
    auto parent = self ? station.windows().find(self->parent) : nullptr;
    if (!parent) return;
    const auto& siblings = parent->children;
    const auto at = std::find(siblings.begin(), siblings.end(), button);
    if (at == siblings.end()) return;
    // The group runs from the nearest WS_GROUP sibling at or before the button to just before the
    // next one, or to the ends of the list. With children A (WS_GROUP), B, C, D (WS_GROUP), E, a
    // click on C checks C, clears A and B and leaves D and E alone.
    auto first = at;
    while (first != siblings.begin() && !(station.windows().find(*first)->style & WS_GROUP)) --first;
    auto last = at + 1;
    while (last != siblings.end() && !(station.windows().find(*last)->style & WS_GROUP)) ++last;
    for (auto it = first; it != last; ++it) {
      auto sibling = station.windows().find(*it);
      // The group may hold other controls; their state must stay as it is.
      if ((sibling->style & BS_TYPEMASK) != BS_AUTORADIOBUTTON) continue;
      platform::uiStateOf(station, *it)->check = *it == button ? BST_CHECKED : BST_UNCHECKED;
    }
  }
  // Noted once for the whole group, after the block above has released the mutex.
  platform::Desktop::instance().noteChange();
}

// The check mark changes before BN_CLICKED is sent, so a parent that asks for it in its handler
// gets the new state. Types other than the two automatic ones only notify, and a group box ignores
// clicks.
void clickButton(HWND button) {
  const DWORD type = static_cast<DWORD>(GetWindowLongW(button, GWL_STYLE)) & BS_TYPEMASK;
  if (type == BS_GROUPBOX) return;
  if (type == BS_AUTOCHECKBOX)
    platform::changeUi(button, [](UiState& s) { s.check = s.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED; });
  else if (type == BS_AUTORADIOBUTTON)
    checkInGroup(button);
  notifyParent(button, BN_CLICKED);
}

LRESULT CALLBACK buttonProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (fontMessage(window, message, wParam, result)) return result;
  switch (message) {
    case BM_GETCHECK:
      return platform::readUi(window, LRESULT{0}, [](UiState& s) { return static_cast<LRESULT>(s.check); });
    case BM_SETCHECK:
      // Sets this button only; others in a radio group are not cleared.
      platform::changeUi(window, [&](UiState& s) { s.check = static_cast<UINT>(wParam); });
      return 0;
    case BM_GETSTATE:
      // The check state with bit 0x4 added while pressed: a checked, pressed button gives 5.
      return platform::readUi(window, LRESULT{0},
                              [](UiState& s) { return static_cast<LRESULT>(s.check | (s.pressed ? 0x4 : 0)); });
    case BM_CLICK:
      // A click goes through the mouse messages, so it takes the same path as a real one. The down
      // message must come first, as the up message acts only on a pressed button.
      SendMessageW(window, WM_LBUTTONDOWN, 0, 0);
      SendMessageW(window, WM_LBUTTONUP, 0, 0);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      platform::changeUi(window, [](UiState& s) { s.pressed = true; });
      return 0;
    case WM_LBUTTONUP: {
      bool pressed = false;
      // Reads and clears the flag in one step. The click follows outside the callback, since it
      // changes the state again and sends messages to the parent. A release without a press does
      // nothing.
      platform::changeUi(window, [&](UiState& s) {
        pressed = s.pressed;
        s.pressed = false;
      });
      if (pressed) clickButton(window);
      return 0;
    }
    default:
      return defaultProcedure(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK staticProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (fontMessage(window, message, wParam, result)) return result;
  switch (message) {
    case STM_SETICON:
    case STM_SETIMAGE: {
      // STM_SETICON passes the handle in wParam, STM_SETIMAGE in lParam. Both use the one image
      // field, and the previous handle goes back to the caller; neither is destroyed here.
      const HANDLE image = reinterpret_cast<HANDLE>(message == STM_SETICON ? wParam : static_cast<WPARAM>(lParam));
      HANDLE previous = nullptr;
      platform::changeUi(window, [&](UiState& s) {
        previous = s.image;
        s.image = image;
      });
      return reinterpret_cast<LRESULT>(previous);
    }
    case STM_GETICON:
    case STM_GETIMAGE:
      return reinterpret_cast<LRESULT>(platform::readUi(window, HANDLE{}, [](UiState& s) { return s.image; }));
    default:
      return defaultProcedure(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK editProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (fontMessage(window, message, wParam, result)) return result;
  switch (message) {
    case WM_CHAR: {
      if (GetWindowLongW(window, GWL_STYLE) & ES_READONLY) return 0;
      // One element more than the length, because GetWindowTextW counts the terminator in the
      // buffer size. The text is then cut to what was really copied.
      std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
      text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
      // Backspace removes the last character, and other characters are added at the end. On empty
      // text nothing changes, so no EN_CHANGE is sent.
      if (wParam == 0x08) {
        if (text.empty()) return 0;
        text.pop_back();
      } else {
        text += static_cast<wchar_t>(wParam);
      }
      // The text is stored before the notification, so the parent reads the new text in its
      // handler.
      defaultProcedure(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
      notifyParent(window, EN_CHANGE);
      return 0;
    }
    case EM_SETREADONLY: {
      // The style bit is the only record of the read-only state; WM_CHAR tests it on each key.
      const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
      SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(wParam ? style | ES_READONLY : style & ~ES_READONLY));
      return TRUE;
    }
    default:
      return defaultProcedure(window, message, wParam, lParam);
  }
}

constexpr std::size_t kMaxListItems = 32767;

LRESULT CALLBACK listBoxProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (fontMessage(window, message, wParam, result)) return result;
  // A wParam of -1 becomes the largest index and fails each bounds check below, so negative values
  // need no test of their own.
  const auto index = static_cast<std::size_t>(wParam);
  switch (message) {
    case LB_RESETCONTENT:
      platform::changeUi(window, [](UiState& s) {
        s.items.clear();
        s.selection = -1;
      });
      return 0;
    case LB_ADDSTRING: {
      const auto* text = reinterpret_cast<LPCWSTR>(lParam);
      // Stays LB_ERR unless the item is stored; a full list is thus reported as -2.
      result = LB_ERR;
      platform::changeUi(window, [&](UiState& s) {
        if (s.items.size() >= kMaxListItems) return;
        s.items.push_back({text ? text : L"", 0});
        result = static_cast<LRESULT>(s.items.size() - 1);
      });
      return result == LB_ERR ? -2 : result;  // LB_ERRSPACE
    }
    case LB_DELETESTRING:
      result = LB_ERR;
      platform::changeUi(window, [&](UiState& s) {
        if (index >= s.items.size()) return;
        s.items.erase(s.items.begin() + static_cast<std::ptrdiff_t>(index));
        // Keeps the selection on the same item: after deleting index 2, selection 5 becomes 4,
        // selection 1 stays and selection 2 is cleared.
        if (s.selection == static_cast<int>(index)) s.selection = -1;
        else if (s.selection > static_cast<int>(index)) --s.selection;
        result = static_cast<LRESULT>(s.items.size());
      });
      return result;
    case LB_SETITEMDATA:
      result = LB_ERR;
      platform::changeUi(window, [&](UiState& s) {
        if (index >= s.items.size()) return;
        s.items[index].data = lParam;
        result = 0;
      });
      return result;
    case LB_GETITEMDATA:
      // Item data of -1 looks the same as LB_ERR to the caller.
      return platform::readUi(window, LB_ERR,
                              [&](UiState& s) { return index < s.items.size() ? s.items[index].data : LB_ERR; });
    case LB_SETCURSEL:
      result = LB_ERR;
      platform::changeUi(window, [&](UiState& s) {
        if (index < s.items.size()) {
          s.selection = static_cast<int>(index);
          result = s.selection;
        } else {
          // An index out of range, usually -1, clears the selection and still returns LB_ERR.
          s.selection = -1;
        }
      });
      return result;
    case LB_GETCURSEL:
      return platform::readUi(window, LB_ERR, [](UiState& s) { return static_cast<LRESULT>(s.selection); });
    case LB_GETCOUNT:
      return platform::readUi(window, LRESULT{0}, [](UiState& s) { return static_cast<LRESULT>(s.items.size()); });
    case LB_GETTEXTLEN:
      return platform::readUi(window, LB_ERR, [&](UiState& s) {
        return index < s.items.size() ? static_cast<LRESULT>(s.items[index].text.size()) : LB_ERR;
      });
    case LB_GETTEXT: {
      auto* buffer = reinterpret_cast<LPWSTR>(lParam);
      if (!buffer) return LB_ERR;
      return platform::readUi(window, LB_ERR, [&](UiState& s) {
        if (index >= s.items.size()) return LB_ERR;
        const auto& text = s.items[index].text;
        // copy adds no terminator, so it is written next. The caller's buffer must hold the
        // LB_GETTEXTLEN result plus one.
        text.copy(buffer, text.size());
        buffer[text.size()] = L'\0';
        return static_cast<LRESULT>(text.size());
      });
    }
    // Selects and tells the parent, which LB_SETCURSEL does not. LBN_SELCHANGE is sent only when
    // the selection really changed and the list has LBS_NOTIFY, and after the state has been
    // updated.
    case platform::kSelectItemMessage: {
      bool selected = false;
      platform::changeUi(window, [&](UiState& s) {
        if (index >= s.items.size()) return;
        selected = s.selection != static_cast<int>(index);
        s.selection = static_cast<int>(index);
      });
      if (selected && (GetWindowLongW(window, GWL_STYLE) & LBS_NOTIFY)) notifyParent(window, LBN_SELCHANGE);
      return 0;
    }
    default:
      return defaultProcedure(window, message, wParam, lParam);
  }
}

// low may be above high, but std::clamp needs its bounds in order, so they are sorted here.
// position is wide enough for a sum of two ints.
int clampPosition(const UiState& s, long long position) {
  return static_cast<int>(std::clamp<long long>(position, std::min(s.low, s.high), std::max(s.low, s.high)));
}

LRESULT CALLBACK progressProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  const auto setRange = [&](int low, int high) {
    platform::changeUi(window, [&](UiState& s) {
      // The old range is packed before it is overwritten; bounds beyond 16 bits lose their upper
      // part in the result.
      result = MAKELPARAM(static_cast<WORD>(s.low), static_cast<WORD>(s.high));
      s.low = low;
      s.high = high;
      // The position follows the range: 80 in 0 to 100 becomes 50 when the range shrinks to 0 to
      // 50.
      s.position = clampPosition(s, s.position);
    });
    return result;
  };
  // next computes the new position from the current state, so setting and stepping share the
  // clamping and both return the old position.
  const auto setPosition = [&](auto next) {
    platform::changeUi(window, [&](UiState& s) {
      result = s.position;
      s.position = clampPosition(s, next(s));
    });
    return result;
  };
  switch (message) {
    case PBM_SETRANGE:
      return setRange(LOWORD(static_cast<ULONG_PTR>(lParam)), HIWORD(static_cast<ULONG_PTR>(lParam)));
    case PBM_SETRANGE32:
      return setRange(static_cast<int>(wParam), static_cast<int>(lParam));
    case PBM_GETRANGE:
      return platform::readUi(window, LRESULT{0},
                              [&](UiState& s) { return static_cast<LRESULT>(wParam ? s.low : s.high); });
    case PBM_SETPOS:
      return setPosition([&](const UiState&) { return static_cast<long long>(static_cast<int>(wParam)); });
    case PBM_DELTAPOS:
      return setPosition([&](const UiState& s) { return static_cast<long long>(s.position) + static_cast<int>(wParam); });
    case PBM_GETPOS:
      return platform::readUi(window, LRESULT{0}, [](UiState& s) { return static_cast<LRESULT>(s.position); });
    default: {
      LRESULT font = 0;
      if (fontMessage(window, message, wParam, font)) return font;
      return defaultProcedure(window, message, wParam, lParam);
    }
  }
}

}  // namespace

namespace platform {

// Only the dialog class asks for extra window bytes, the DLGWINDOWEXTRA that Windows defines for
// dialogs. The controls keep their data in UiState and need none.
void registerSystemClasses(WindowClassTable& classes) {
  const auto add = [&](const wchar_t* name, WNDPROC procedure, int extra) {
    WindowClass windowClass;
    windowClass.name = name;
    windowClass.procedure = procedure;
    windowClass.windowExtra = extra;
    classes.addSystem(std::move(windowClass));
  };
  add(L"#32770", DefDlgProcW, DLGWINDOWEXTRA);
  add(WC_BUTTONW, buttonProcedure, 0);
  add(WC_STATICW, staticProcedure, 0);
  add(WC_EDITW, editProcedure, 0);
  add(WC_LISTBOXW, listBoxProcedure, 0);
  add(PROGRESS_CLASSW, progressProcedure, 0);
}

}  // namespace platform

// Nothing to do: registerSystemClasses adds the progress bar along with the other classes.
void InitCommonControls() {}
