// Finding and walking windows, and the Z order: FindWindowW, EnumWindows,
// GetDlgItem, SetForegroundWindow, ...
#include <algorithm>
#include <mutex>

#include "user/RemoteWindows.h"
#include "user/WindowStation.h"
#include "platform/CaseFold.h"
#include "win/Errors.h"
#include "win/User.h"

using platform::Window;
using platform::WindowStation;

namespace {

bool classMatches(const Window& window, LPCWSTR nameOrAtom) {
  // No class given matches every window.
  if (!nameOrAtom) return true;
  if (platform::isAtomName(nameOrAtom))
    return window.windowClass->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(nameOrAtom));
  return platform::equalsIgnoreCase(window.windowClass->name, nameOrAtom);
}

// The descendants of `parent` in depth-first order. Lock held.
void collectDescendants(const platform::WindowTable& windows, HWND parent, std::vector<HWND>& out) {
  auto window = windows.find(parent);
  if (!window) return;
  for (HWND child : window->children) {
    // A child is added before its own descendants: children A and B, where A holds A1, give A, A1,
    // B.
    out.push_back(child);
    collectDescendants(windows, child, out);
  }
}

// Moves the window's top-level ancestor to the front; false for no window.
bool bringForward(HWND handle, bool makeForeground) {
  auto& station = WindowStation::instance();
  std::lock_guard lock(station.mutex());
  if (!station.windows().find(handle)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  const HWND root = station.windows().root(handle);
  station.windows().bringToFront(root);
  // The root is what becomes foreground, so passing a child's handle activates its top-level
  // window.
  if (makeForeground) station.windows().setForeground(root);
  return true;
}

// The other processes' top-level windows after `after` (all with null or a
// window of this process), matching class and caption.
HWND findRemote(HWND after, LPCWSTR lpszClass, LPCWSTR lpszWindow) {
  // When `after` is an alias that is no longer listed, this never turns true and the result is
  // null.
  bool started = !platform::RemoteWindows::isAlias(after);
  for (const auto& window : platform::RemoteWindows::instance().windows()) {
    if (!started) {
      started = window.alias == after;
      continue;
    }
    // An atom is a number from this process's class table and means nothing for another process's
    // window, so it matches none here.
    const bool classOk = !lpszClass || (!platform::isAtomName(lpszClass) && platform::equalsIgnoreCase(window.className, lpszClass));
    if (classOk && (!lpszWindow || window.caption == lpszWindow)) return window.alias;
  }
  return nullptr;
}

HWND findLocal(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass, LPCWSTR lpszWindow, bool& afterFound);

}  // namespace

HWND FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass, LPCWSTR lpszWindow) {
  if (!hWndParent) {
    // Top-level windows form one sequence, this process's first and then the remote ones. This
    // flag tells whether the starting point has been passed; findLocal sets it once it locates the
    // start window.
    bool afterFound = !hWndChildAfter;
    if (!platform::RemoteWindows::isAlias(hWndChildAfter))
      if (HWND local = findLocal(nullptr, hWndChildAfter, lpszClass, lpszWindow, afterFound)) return local;
    // A start handle that is neither a local top-level window nor an alias ends the search; going
    // on would return remote windows as if they followed it.
    if (!afterFound && !platform::RemoteWindows::isAlias(hWndChildAfter)) return nullptr;
    return findRemote(hWndChildAfter, lpszClass, lpszWindow);
  }
  bool afterFound = false;
  return findLocal(hWndParent, hWndChildAfter, lpszClass, lpszWindow, afterFound);
}

namespace {

HWND findLocal(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass, LPCWSTR lpszWindow, bool& afterFound) {
  auto& station = WindowStation::instance();
  std::lock_guard lock(station.mutex());
  const auto& windows = station.windows();
  std::vector<HWND> candidates;
  if (!hWndParent) {
    candidates = windows.zOrder();
  } else if (hWndParent == HWND_MESSAGE) {
    candidates = windows.messageOnly();
  } else if (auto parent = windows.find(hWndParent)) {
    candidates = parent->children;
  } else {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto it = candidates.begin();
  // The search starts behind the given window, so a caller can walk all matches by passing each
  // result back in until null comes back.
  if (hWndChildAfter) {
    it = std::find(candidates.begin(), candidates.end(), hWndChildAfter);
    if (it == candidates.end()) return nullptr;
    ++it;
  }
  // Set before matching, so that the caller goes on to the remote windows even when no local one
  // after the start fits.
  afterFound = true;
  for (; it != candidates.end(); ++it) {
    const auto window = windows.find(*it);
    if (classMatches(*window, lpszClass) && (!lpszWindow || window->caption == lpszWindow)) return *it;
  }
  return nullptr;
}

}  // namespace

HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
  return FindWindowExW(nullptr, nullptr, lpClassName, lpWindowName);
}

BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  if (!lpEnumFunc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<HWND> windows;
  {
    auto& station = WindowStation::instance();
    std::lock_guard lock(station.mutex());
    // The list is a copy, so the callback runs without the lock and may create, destroy or reorder
    // windows while the walk goes on.
    windows = station.windows().zOrder();
  }
  // An earlier callback may have destroyed a window in the copy; such handles are skipped. A FALSE
  // from the callback ends the whole walk, remote windows included.
  for (HWND window : windows)
    if (IsWindow(window) && !lpEnumFunc(window, lParam)) return FALSE;
  for (const auto& remote : platform::RemoteWindows::instance().windows())
    if (!lpEnumFunc(remote.alias, lParam)) return FALSE;
  return TRUE;
}

BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  if (!lpEnumFunc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<HWND> windows;
  {
    auto& station = WindowStation::instance();
    std::lock_guard lock(station.mutex());
    // A parent that is not found leaves the list empty, and the function then returns TRUE without
    // calling back.
    collectDescendants(station.windows(), hWndParent, windows);
  }
  for (HWND window : windows)
    if (IsWindow(window) && !lpEnumFunc(window, lParam)) return FALSE;
  return TRUE;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
  auto& station = WindowStation::instance();
  std::lock_guard lock(station.mutex());
  auto dialog = station.windows().find(hDlg);
  if (!dialog) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Only direct children are searched, not deeper descendants, and the first child with the id
  // wins when several share it.
  for (HWND child : dialog->children)
    if (station.windows().find(child)->id == nIDDlgItem) return child;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

BOOL SetForegroundWindow(HWND hWnd) {
  // A window of another process is not in the local table, so its alias goes to RemoteWindows.
  // BringWindowToTop makes the same call; the two differ only for local windows.
  if (platform::RemoteWindows::isAlias(hWnd)) return platform::RemoteWindows::instance().bringToFront(hWnd);
  return bringForward(hWnd, true) ? TRUE : FALSE;
}

BOOL BringWindowToTop(HWND hWnd) {
  if (platform::RemoteWindows::isAlias(hWnd)) return platform::RemoteWindows::instance().bringToFront(hWnd);
  return bringForward(hWnd, false) ? TRUE : FALSE;
}

HWND GetForegroundWindow() {
  auto& station = WindowStation::instance();
  std::lock_guard lock(station.mutex());
  return station.windows().foreground();
}
