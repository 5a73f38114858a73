// Window classes and the life of windows: RegisterClassW, CreateWindowExW,
// DestroyWindow, DefWindowProcW, ...
#include <wchar.h>

#include <algorithm>
#include <mutex>

#include "user/RemoteWindows.h"
#include "user/WindowStation.h"
#include "platform/Desktop.h"
#include "platform/ThreadIdentity.h"
#include "win/DeviceNotify.h"
#include "win/Errors.h"
#include "win/Resources.h"
#include "win/User.h"

using platform::Window;
using platform::WindowClass;
using platform::WindowStation;

namespace {

constexpr int kMaxExtraBytes = 4096;
constexpr std::size_t kMaxClassName = 255;

// Common end of both registration calls. The class is recorded under the calling process, and 0
// means failure. classExtra is only checked for its range.
ATOM registerClass(UINT style, WNDPROC procedure, int classExtra, int windowExtra, HINSTANCE instance,
                   HBRUSH background, LPCWSTR name) {
  // The atom test must come before the name is measured, since an atom passed as a name is a small
  // number and not a pointer to text.
  if (!procedure || !name || platform::isAtomName(name) || classExtra < 0 || classExtra > kMaxExtraBytes ||
      windowExtra < 0 || windowExtra > kMaxExtraBytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Looks at no more than 256 characters, so an endless name is not read through: 255 is accepted,
  // while a result of 256 means too long.
  const std::size_t length = ::wcsnlen(name, kMaxClassName + 1);
  if (length == 0 || length > kMaxClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WindowClass windowClass;
  windowClass.name.assign(name, length);
  windowClass.processId = WindowStation::callerProcessId();
  windowClass.style = style;
  windowClass.procedure = procedure;
  windowClass.windowExtra = windowExtra;
  windowClass.instance = instance;
  windowClass.background = background;
  auto& station = WindowStation::instance();
  std::lock_guard lock(station.mutex());
  auto entry = station.classes().add(std::move(windowClass));
  return entry ? entry->atom : 0;
}

// Null text stores an empty caption. The change is noted after the station's lock is released.
void setCaption(HWND handle, LPCWSTR text) {
  auto& station = WindowStation::instance();
  {
    std::lock_guard lock(station.mutex());
    if (auto window = station.windows().find(handle)) window->caption = text ? text : L"";
  }
  platform::Desktop::instance().noteChange();
}

// Returns a copy, which stays valid after the lock is gone even if another thread changes the
// caption; empty when the window does not exist.
std::wstring caption(HWND handle) {
  auto& station = WindowStation::instance();
  std::lock_guard lock(station.mutex());
  auto window = station.windows().find(handle);
  return window ? window->caption : std::wstring();
}

}  // namespace

ATOM RegisterClassW(const WNDCLASSW* lpWndClass) {
  if (!lpWndClass) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto& c = *lpWndClass;
  return registerClass(c.style, c.lpfnWndProc, c.cbClsExtra, c.cbWndExtra, c.hInstance, c.hbrBackground,
                       c.lpszClassName);
}

ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx) {
  // The size field must match exactly, as it tells that the caller filled in this layout of the
  // structure.
  if (!lpwcx || lpwcx->cbSize != sizeof(WNDCLASSEXW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto& c = *lpwcx;
  return registerClass(c.style, c.lpfnWndProc, c.cbClsExtra, c.cbWndExtra, c.hInstance, c.hbrBackground,
                       c.lpszClassName);
}

BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
  auto& station = WindowStation::instance();
  std::lock_guard lock(station.mutex());
  auto windowClass = station.classes().find(WindowStation::callerProcessId(), lpClassName);
  // A class with process id 0 can be found by the lookup but not removed by a caller, so it is
  // reported as if it did not exist.
  if (!windowClass || windowClass->processId == 0) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // CreateWindowExW raises this count for each window it adds; a class still in use stays
  // registered.
  if (windowClass->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  station.classes().remove(*windowClass);
  return TRUE;
}

// Works in two phases: the window is built and added under the station's lock, then its procedure
// is called without it, because procedures call window functions that take the same lock. The
// handle is therefore already findable by others before WM_NCCREATE and WM_CREATE have been
// answered.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  auto& station = WindowStation::instance();
  auto self = station.currentQueue();
  HWND handle = nullptr;
  {
    std::lock_guard lock(station.mutex());
    auto windowClass = station.classes().find(self->processId(), lpClassName);
    if (!windowClass) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    auto window = std::make_shared<Window>();
    window->threadId = self->threadId();
    window->processId = self->processId();
    window->windowClass = windowClass;
    // Each window keeps its own copy, so replacing GWLP_WNDPROC later affects this window and not
    // others of the class.
    window->procedure = windowClass->procedure;
    window->style = dwStyle;
    window->exStyle = dwExStyle;
    window->instance = hInstance;
    window->extra.assign(static_cast<std::size_t>(windowClass->windowExtra), 0);
    if (hWndParent == HWND_MESSAGE) {
      window->messageOnly = true;
    } else if (hWndParent) {
      if (!station.windows().find(hWndParent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      // For a child, hMenu carries the control id instead of a menu. Any other window gets an
      // owner, and that is the root of the given handle: naming a button as parent makes the
      // button's top-level window the owner.
      if (dwStyle & WS_CHILD) {
        window->parent = hWndParent;
        window->id = reinterpret_cast<LONG_PTR>(hMenu);
      } else {
        window->owner = station.windows().root(hWndParent);
      }
    } else if (dwStyle & WS_CHILD) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    handle = station.windows().add(std::move(window));
    // Raised under the same lock as the lookup, so UnregisterClassW cannot remove the class in
    // between.
    ++windowClass->windows;
  }

  CREATESTRUCTW create{};
  create.lpCreateParams = lpParam;
  create.hInstance = hInstance;
  create.hMenu = hMenu;
  create.hwndParent = hWndParent;
  create.cy = nHeight;
  create.cx = nWidth;
  create.y = Y;
  create.x = X;
  create.style = static_cast<LONG>(dwStyle);
  create.lpszName = lpWindowName;
  create.lpszClass = lpClassName;
  create.dwExStyle = dwExStyle;
  // A zero answer refuses the window, which then sees WM_NCDESTROY but no WM_DESTROY. It is looked
  // up again before being discarded, since its procedure may already have destroyed it.
  if (!station.callWindow(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
    station.callWindow(handle, WM_NCDESTROY, 0, 0);
    std::lock_guard lock(station.mutex());
    if (station.windows().find(handle)) station.discard(handle);
    return nullptr;
  }
  // Only -1 refuses at this stage. The window counts as created by now, so it leaves through
  // DestroyWindow with the full sequence of messages.
  if (station.callWindow(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  // The other processes of the machine may look for it.
  if (!(dwStyle & WS_CHILD) && hWndParent != HWND_MESSAGE) platform::RemoteWindows::instance().listen();
  return handle;
}

// Owned windows go first, then this window gets WM_DESTROY, then its children go, and WM_NCDESTROY
// comes last. The lock is dropped around each of these steps, so every stage looks the window up
// afresh instead of relying on what an earlier one found.
BOOL DestroyWindow(HWND hWnd) {
  auto& station = WindowStation::instance();
  const DWORD threadId = platform::currentThreadId();
  std::vector<HWND> owned;
  {
    std::lock_guard lock(station.mutex());
    auto window = station.windows().find(hWnd);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Only the thread that made a window may destroy it.
    if (window->threadId != threadId) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A procedure that calls DestroyWindow again while handling WM_DESTROY ends here; without the
    // flag it would recurse.
    if (window->destroying) return TRUE;
    window->destroying = true;
    // Collected first and destroyed after the lock is released, as each destruction takes the lock
    // itself and alters the list being walked.
    for (HWND other : station.windows().zOrder()) {
      auto candidate = station.windows().find(other);
      if (candidate->owner == hWnd && candidate->threadId == threadId) owned.push_back(other);
    }
  }
  for (HWND other : owned) DestroyWindow(other);

  station.callWindow(hWnd, WM_DESTROY, 0, 0);
  // Gathered after WM_DESTROY, so children which the handler destroyed or added are accounted for.
  std::vector<HWND> children;
  {
    std::lock_guard lock(station.mutex());
    if (auto window = station.windows().find(hWnd)) {
      for (HWND child : window->children)
        if (station.windows().find(child)->threadId == threadId) children.push_back(child);
    }
  }
  // Destroying one child can take a sibling with it through that child's handlers, hence the new
  // check for each.
  for (HWND child : children)
    if (IsWindow(child)) DestroyWindow(child);
  station.callWindow(hWnd, WM_NCDESTROY, 0, 0);

  std::lock_guard lock(station.mutex());
  if (station.windows().find(hWnd)) station.discard(hWnd);
  return TRUE;
}

BOOL IsWindow(HWND hWnd) {
  // An alias is answered by asking its process, which can block, so this happens before the
  // station's lock is taken.
  if (platform::RemoteWindows::isAlias(hWnd)) return platform::RemoteWindows::instance().find(hWnd) ? TRUE : FALSE;
  auto& station = WindowStation::instance();
  std::lock_guard lock(station.mutex());
  return station.windows().find(hWnd) ? TRUE : FALSE;
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      // The initial caption is stored here, not in CreateWindowExW: a procedure that keeps
      // WM_NCCREATE to itself leaves the caption empty.
      if (create && create->lpszName) setCaption(hWnd, create->lpszName);
      return TRUE;
    }
    case WM_SETTEXT:
      setCaption(hWnd, reinterpret_cast<LPCWSTR>(lParam));
      return TRUE;
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<LPWSTR>(lParam);
      if (!buffer || wParam == 0) return 0;
      const std::wstring text = caption(hWnd);
      // wParam counts the terminator too: with a caption of five characters and wParam 4, three
      // are copied and the terminator goes to index 3. The zero check above keeps the subtraction
      // from wrapping.
      const std::size_t count = std::min<std::size_t>(text.size(), wParam - 1);
      text.copy(buffer, count);
      buffer[count] = L'\0';
      return static_cast<LRESULT>(count);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(caption(hWnd).size());
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    case WM_SYSCOMMAND:
      // Sent rather than destroying directly, so the window's own procedure can handle or refuse
      // WM_CLOSE.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageW(hWnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_SETCURSOR:
      // A child asks its parent first; then the arrow.
      if ((GetWindowLongW(hWnd, GWL_STYLE) & WS_CHILD) && GetParent(hWnd) &&
          SendMessageW(GetParent(hWnd), WM_SETCURSOR, wParam, lParam))
        return TRUE;
      SetCursor(LoadCursorW(nullptr, IDC_ARROW));
      return FALSE;
    case WM_DEVICECHANGE:
    case WM_POWERBROADCAST:
      // TRUE consents to queries that arrive with these messages, such as a request to remove a
      // device.
      return TRUE;
    default:
      return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // A null procedure yields 0, so a subclass without a predecessor can still forward its messages.
  return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}
