// The machine's windows: their records, handles, parent links and Z order.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "user/WindowClassTable.h"
#include "win/User.h"

namespace platform {

struct UiState;

struct Window {
  HWND handle = nullptr;
  DWORD threadId = 0;
  DWORD processId = 0;
  std::shared_ptr<WindowClass> windowClass;
  WNDPROC procedure = nullptr;
  std::wstring caption;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;  // of a child window
  HWND owner = nullptr;   // of a top-level window
  bool messageOnly = false;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  HINSTANCE instance = nullptr;
  std::vector<BYTE> extra;  // cbWndExtra bytes
  bool destroying = false;
  std::vector<HWND> children;  // in creation order
  // Dialogs and controls (ui/): their state; null for other windows.
  std::shared_ptr<UiState> ui;
  // A modal loop runs for the window: its destruction wakes the thread.
  bool modal = false;

  bool isTopLevel() const { return !parent && !messageOnly; }
};

// Not thread-safe: used under the dispatcher's lock (WindowStation).
class WindowTable {
 public:
  // Assigns the handle (never reused) and links the window in: under its
  // parent, among the message-only windows, or at the top of the Z order.
  HWND add(std::shared_ptr<Window> window);
  // Unlinks the window; its children must be gone already.
  void remove(HWND handle);
  // Null for a value that names no window.
  std::shared_ptr<Window> find(HWND handle) const;

  // Top-level windows, front first.
  const std::vector<HWND>& zOrder() const { return m_zOrder; }
  const std::vector<HWND>& messageOnly() const { return m_messageOnly; }
  std::vector<HWND> ofThread(DWORD threadId) const;
  // The window and all its descendants.
  std::vector<HWND> withDescendants(HWND handle) const;
  // The top-level (or message-only) window that `handle` belongs to.
  HWND root(HWND handle) const;
  void bringToFront(HWND topLevel);

  HWND foreground() const { return m_foreground; }
  void setForeground(HWND handle) { m_foreground = handle; }

  // Forgets every window; handles stay unused.
  void clear();

 private:
  std::unordered_map<ULONG_PTR, std::shared_ptr<Window>> m_windows;
  std::vector<HWND> m_zOrder;
  std::vector<HWND> m_messageOnly;
  HWND m_foreground = nullptr;
  ULONG_PTR m_next = 0x10010;
};

}  // namespace platform
