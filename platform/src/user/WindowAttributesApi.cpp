// What a window carries: window data, caption, class name, visibility,
// parent, control id, owning thread and process.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "user/RemoteWindows.h"
#include "user/WindowStation.h"
#include "platform/Desktop.h"
#include "win/Errors.h"
#include "win/User.h"

using platform::Window;
using platform::WindowStation;

namespace {

// Copies at most `capacity` - 1 characters and a terminator; the count copied.
int copyText(const std::wstring& text, LPWSTR buffer, int capacity) {
  // Capacity must be at least 1, which the callers check; 0 would wrap to a huge limit. "Button"
  // with capacity 4 gives "But" and returns 3.
  const std::size_t count = std::min<std::size_t>(text.size(), static_cast<std::size_t>(capacity) - 1);
  text.copy(buffer, count);
  buffer[count] = L'\0';
  return static_cast<int>(count);
}

// Reads one datum of the window into `value` and, with `replacement`,
// replaces it. `width` is the size of an extra-bytes access (8 or 4).
bool accessWindowData(HWND handle, int index, std::size_t width, const LONG_PTR* replacement, LONG_PTR& value) {
  auto& station = WindowStation::instance();
  std::lock_guard lock(station.mutex());
  auto window = station.windows().find(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // Reading another process's window is allowed, replacing its data is not.
  if (replacement && window->processId != WindowStation::callerProcessId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  Window& w = *window;
  if (index >= 0) {
    // The whole access must fit: with 8 extra bytes, 8 bytes at index 0 pass, but at index 4 they
    // would end at 12 and are refused.
    if (static_cast<std::size_t>(index) + width > w.extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return false;
    }
    // The old value is read before anything is written, because the Set calls return it. The
    // copies use memcpy since an index need not be aligned.
    value = 0;
    if (width == sizeof(LONG_PTR)) {
      std::memcpy(&value, &w.extra[index], width);
    } else {
      LONG narrow = 0;
      std::memcpy(&narrow, &w.extra[index], sizeof narrow);
      // Widening keeps the sign, so stored bytes of 0xFFFFFFFF come back as -1.
      value = narrow;
    }
    if (replacement) {
      if (width == sizeof(LONG_PTR)) {
        std::memcpy(&w.extra[index], replacement, width);
      } else {
        // Keeps the low 32 bits and writes just those four bytes, leaving the neighbouring extra
        // bytes alone.
        const auto narrow = static_cast<LONG>(*replacement);
        std::memcpy(&w.extra[index], &narrow, sizeof narrow);
      }
    }
    return true;
  }
  // Negative indexes name fields of the window. `width` plays no part here; the LONG calls cut the
  // result down themselves.
  switch (index) {
    case GWLP_WNDPROC:
      value = reinterpret_cast<LONG_PTR>(w.procedure);
      if (replacement) w.procedure = reinterpret_cast<WNDPROC>(*replacement);
      return true;
    case GWLP_HINSTANCE:
      value = reinterpret_cast<LONG_PTR>(w.instance);
      if (replacement) w.instance = reinterpret_cast<HINSTANCE>(*replacement);
      return true;
    case GWLP_HWNDPARENT:
      // Gives the parent of a child window and the owner of any other; only an owner can be
      // replaced.
      value = reinterpret_cast<LONG_PTR>(w.parent ? w.parent : w.owner);
      if (replacement && !w.parent) w.owner = reinterpret_cast<HWND>(*replacement);
      return true;
    case GWLP_ID:
      value = w.id;
      if (replacement) w.id = *replacement;
      return true;
    case GWL_STYLE:
      // The cast through LONG sign-extends, so a style with WS_POPUP, the top bit, reads as a
      // negative number.
      value = static_cast<LONG>(w.style);
      if (replacement) w.style = static_cast<DWORD>(*replacement);
      return true;
    case GWL_EXSTYLE:
      value = static_cast<LONG>(w.exStyle);
      if (replacement) w.exStyle = static_cast<DWORD>(*replacement);
      return true;
    case GWLP_USERDATA:
      value = w.userData;
      if (replacement) w.userData = *replacement;
      return true;
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return false;
  }
}

// The window, or null with ERROR_INVALID_WINDOW_HANDLE. Lock held.
std::shared_ptr<Window> findWindow(WindowStation& station, HWND handle) {
  auto window = station.windows().find(handle);
  if (!window) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return window;
}

}  // namespace

// 0 is both a legitimate value and the sign of failure. A caller that must tell them apart clears
// the last error beforehand and looks at it afterwards; the same holds for the three calls below.
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
  LONG_PTR value = 0;
  return accessWindowData(hWnd, nIndex, sizeof(LONG_PTR), nullptr, value) ? value : 0;
}

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  LONG_PTR value = 0;
  return accessWindowData(hWnd, nIndex, sizeof(LONG_PTR), &dwNewLong, value) ? value : 0;
}

LONG GetWindowLongW(HWND hWnd, int nIndex) {
  LONG_PTR value = 0;
  return accessWindowData(hWnd, nIndex, sizeof(LONG), nullptr, value) ? static_cast<LONG>(value) : 0;
}

LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong) {
  LONG_PTR value = 0;
  // Widened because accessWindowData takes its replacement as a LONG_PTR; for extra bytes it is
  // narrowed again to four bytes.
  const LONG_PTR replacement = dwNewLong;
  return accessWindowData(hWnd, nIndex, sizeof(LONG), &replacement, value) ? static_cast<LONG>(value) : 0;
}

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  if (!IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The text travels as a message, so the window's procedure can act on it or refuse it;
  // DefWindowProcW is what stores it as the caption.
  return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

// Takes one of three routes. An alias is answered from its process's listing, a window of another
// process in this station from the stored caption, and a window of the caller's own process by
// WM_GETTEXT, so that its procedure may supply a different text.
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  if (!lpString || nMaxCount <= 0) return 0;
  // Makes the buffer a valid empty string for each failure that follows.
  lpString[0] = L'\0';
  if (platform::RemoteWindows::isAlias(hWnd)) {
    const auto remote = platform::RemoteWindows::instance().find(hWnd);
    if (!remote) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return remote ? copyText(remote->caption, lpString, nMaxCount) : 0;
  }
  {
    // This block ends before the message is sent: the procedure may end in DefWindowProcW, which
    // takes the station's lock to read the caption.
    auto& station = WindowStation::instance();
    std::lock_guard lock(station.mutex());
    auto window = findWindow(station, hWnd);
    if (!window) return 0;
    if (window->processId != WindowStation::callerProcessId()) return copyText(window->caption, lpString, nMaxCount);
  }
  const LRESULT copied =
      SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString));
  // The count comes from a window procedure and may be anything. With nMaxCount 10, an answer of
  // 50 becomes 9 and a negative one 0, so the terminator stays within the buffer.
  const auto count = static_cast<int>(std::clamp<LRESULT>(copied, 0, nMaxCount - 1));
  lpString[count] = L'\0';
  return count;
}

// Follows the same three routes as GetWindowTextW. For its own process the answer is whatever the
// procedure returns, so it can differ from the stored caption.
int GetWindowTextLengthW(HWND hWnd) {
  if (platform::RemoteWindows::isAlias(hWnd)) {
    const auto remote = platform::RemoteWindows::instance().find(hWnd);
    return remote ? static_cast<int>(remote->caption.size()) : 0;
  }
  {
    auto& station = WindowStation::instance();
    std::lock_guard lock(station.mutex());
    auto window = findWindow(station, hWnd);
    if (!window) return 0;
    if (window->processId != WindowStation::callerProcessId()) return static_cast<int>(window->caption.size());
  }
  return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

// Reads the name from the class the window was made with, without asking the procedure. A missing
// window is reported before an unusable buffer.
int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
  auto& station = WindowStation::instance();
  std::lock_guard lock(station.mutex());
  auto window = findWindow(station, hWnd);
  if (!window) return 0;
  if (!lpClassName || nMaxCount <= 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return copyText(window->windowClass->name, lpClassName, nMaxCount);
}

// Returns whether the window was visible before, not whether the call succeeded. Each command
// other than SW_HIDE just sets the visible bit.
BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  auto& station = WindowStation::instance();
  std::lock_guard lock(station.mutex());
  auto window = findWindow(station, hWnd);
  if (!window) return FALSE;
  const bool wasVisible = window->style & WS_VISIBLE;
  if (nCmdShow == SW_HIDE)
    window->style &= ~WS_VISIBLE;
  else
    window->style |= WS_VISIBLE;
  // Showing a visible window or hiding a hidden one changes nothing and is not noted.
  if (wasVisible != static_cast<bool>(window->style & WS_VISIBLE)) platform::Desktop::instance().noteChange();
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hWnd) {
  auto& station = WindowStation::instance();
  std::lock_guard lock(station.mutex());
  // Every window up the parent chain must have the bit: a visible button in a hidden dialog gives
  // FALSE. Owners are not considered, and a handle that is not found ends the walk with FALSE.
  for (auto window = station.windows().find(hWnd); window; window = station.windows().find(window->parent)) {
    if (!(window->style & WS_VISIBLE)) return FALSE;
    if (!window->parent) return TRUE;
  }
  return FALSE;
}

HWND GetParent(HWND hWnd) {
  auto& station = WindowStation::instance();
  std::lock_guard lock(station.mutex());
  auto window = findWindow(station, hWnd);
  if (!window) return nullptr;
  if (window->parent) return window->parent;
  // An owner is reported only for a pop-up; an owned window without WS_POPUP gives null, with no
  // error set.
  return (window->style & WS_POPUP) ? window->owner : nullptr;
}

int GetDlgCtrlID(HWND hWnd) {
  auto& station = WindowStation::instance();
  std::lock_guard lock(station.mutex());
  auto window = findWindow(station, hWnd);
  // Only a child has a control id; a top-level window gives 0 even if a value was stored under
  // GWLP_ID.
  return window && window->parent ? static_cast<int>(window->id) : 0;
}

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  // Handled before the lock is taken, as the question to the other process can block. On failure,
  // here and below, the caller's process id variable is left untouched.
  if (platform::RemoteWindows::isAlias(hWnd)) {
    const auto remote = platform::RemoteWindows::instance().find(hWnd);
    if (!remote) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (lpdwProcessId) *lpdwProcessId = remote->processId;
    return remote->threadId;
  }
  auto& station = WindowStation::instance();
  std::lock_guard lock(station.mutex());
  auto window = findWindow(station, hWnd);
  if (!window) return 0;
  if (lpdwProcessId) *lpdwProcessId = window->processId;
  return window->threadId;
}
