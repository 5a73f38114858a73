// The front ends' side of the user interface: what is on screen, as data,
// and the user's input.
//
// A snapshot lists the visible top-level windows of the machine's dialogs,
// message boxes, property sheets and shell progress windows, front first,
// with their controls; a change counter tells front ends when to take a new
// one. Input goes through the owning thread's queue as Windows delivers it
// (posted mouse and key messages, sent WM_SETCURSOR), so it takes effect when
// that thread next serves its queue; an input call returns false, doing
// nothing, when the target is gone, hidden or disabled, or its top-level
// window is disabled (a modal box is up).
//
// Thread-safe. Lock order: the dispatcher's lock (WindowStation), then the
// GDI objects' and the desktop's own; these two are held for nothing else.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/Gdi.h"
#include "win/User.h"

namespace platform {

struct DesktopImage {
  std::wstring system;  // a system icon or cursor: "IDI_WARNING", "IDC_WAIT", ...
  std::wstring file;    // the resource's file name
  std::shared_ptr<const std::vector<BYTE>> bytes;
  int width = 0;  // asked of LoadImageW, or the bitmap's own
  int height = 0;

  bool empty() const { return system.empty() && !bytes; }
};

struct DesktopControl {
  HWND handle = nullptr;
  int id = 0;
  std::wstring className;
  std::wstring text;
  DWORD style = 0;
  bool visible = false;
  bool enabled = false;
  UINT check = 0;  // BST_*
  std::optional<LOGFONTW> font;
  DesktopImage image;
  std::vector<std::wstring> items;  // a list box's
  int selection = -1;
  int low = 0, high = 0, position = 0;  // a progress bar's
  RECT dialogUnits{};
  RECT pixels{};
};

struct DesktopWindow {
  enum class Kind { Dialog, MessageBox, Sheet, ShellProgress };
  HWND handle = nullptr;
  Kind kind = Kind::Dialog;
  DWORD processId = 0;
  DWORD threadId = 0;
  std::wstring caption;
  bool enabled = true;
  bool closeGreyed = false;
  DesktopImage icon;
  std::vector<DesktopControl> controls;  // direct children (a sheet's buttons)
  RECT pixels{};

  // A sheet's current page.
  HWND page = nullptr;
  int pageIndex = -1;
  bool hideHeader = false;
  std::wstring headerTitle;
  std::wstring headerSubtitle;
  DesktopImage watermark;
  DesktopImage headerBitmap;
  std::vector<DesktopControl> pageControls;

  const DesktopControl* control(int id) const;
  const DesktopControl* pageControl(int id) const;
};

class Desktop {
 public:
  static Desktop& instance();

  std::vector<DesktopWindow> windows() const;
  // The front window of that kind, if any.
  std::optional<DesktopWindow> front(DesktopWindow::Kind kind) const;

  std::uint64_t changes() const;
  // Blocks (in real time) until the counter passes `seen`; false on time-out.
  bool waitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const;
  // Blocks until `ready` holds for a snapshot, taking a new one at every
  // change; the snapshot, or nothing on time-out.
  template <class Ready>
  std::optional<std::vector<DesktopWindow>> waitFor(Ready&& ready, std::chrono::milliseconds timeout) const;
  // The cursor set last (SetCursor): "IDC_WAIT", or a resource's file name.
  std::wstring cursor() const;

  // Input: a click of a button (or any control), the choice of a list box's
  // item, text typed into an edit (each character a WM_CHAR), the title bar's
  // close (nothing when SC_CLOSE is greyed), Enter and Escape to a top-level
  // window, and the pointer over a window (WM_SETCURSOR).
  bool click(HWND control);
  bool selectItem(HWND listBox, int index);
  bool type(HWND edit, std::wstring_view text);
  bool closeFromTitleBar(HWND topLevel);
  bool pressEnter(HWND topLevel);
  bool pressEscape(HWND topLevel);
  bool pointAt(HWND window);

  // For the platform: something shown changed; the cursor was set.
  void noteChange();
  void noteCursor(std::wstring name);

 private:
  Desktop() = default;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::uint64_t m_changes = 0;
  std::wstring m_cursor;
};

template <class Ready>
std::optional<std::vector<DesktopWindow>> Desktop::waitFor(Ready&& ready, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto seen = changes();
    auto snapshot = windows();
    if (ready(snapshot)) return snapshot;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    waitForChange(seen, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
  }
}

}  // namespace platform
