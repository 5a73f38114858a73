// Finding and walking windows, and the Z order: FindWindowW, EnumWindows,
// GetDlgItem, SetForegroundWindow, ...
#include <algorithm>
#include <mutex>

#include "user/WindowStation.h"
#include "platform/CaseFold.h"
#include "win/Errors.h"
#include "win/User.h"

using platform::Window;
using platform::WindowStation;

namespace {

bool classMatches(const Window& window, LPCWSTR nameOrAtom) {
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
  if (makeForeground) station.windows().setForeground(root);
  return true;
}

}  // namespace

HWND FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass, LPCWSTR lpszWindow) {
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
  if (hWndChildAfter) {
    it = std::find(candidates.begin(), candidates.end(), hWndChildAfter);
    if (it == candidates.end()) return nullptr;
    ++it;
  }
  for (; it != candidates.end(); ++it) {
    const auto window = windows.find(*it);
    if (classMatches(*window, lpszClass) && (!lpszWindow || window->caption == lpszWindow)) return *it;
  }
  return nullptr;
}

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
    windows = station.windows().zOrder();
  }
  for (HWND window : windows)
    if (IsWindow(window) && !lpEnumFunc(window, lParam)) return FALSE;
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
  for (HWND child : dialog->children)
    if (station.windows().find(child)->id == nIDDlgItem) return child;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

BOOL SetForegroundWindow(HWND hWnd) { return bringForward(hWnd, true) ? TRUE : FALSE; }

BOOL BringWindowToTop(HWND hWnd) { return bringForward(hWnd, false) ? TRUE : FALSE; }

HWND GetForegroundWindow() {
  auto& station = WindowStation::instance();
  std::lock_guard lock(station.mutex());
  return station.windows().foreground();
}
