// What the user interface keeps on a dialog or a control window
// (Window::ui), read by platform::Desktop. Guarded by the dispatcher's lock
// (WindowStation), like the window it belongs to.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Desktop.h"
#include "user/WindowStation.h"
#include "win/Gdi.h"
#include "win/User.h"

namespace platform {

struct PropertySheet;

struct UiState {
  enum class Kind { Control, Dialog, MessageBox, Sheet, Page, ShellProgress };
  Kind kind = Kind::Control;

  bool hasRect = false;
  RECT dialogUnits{};  // in the parent dialog's units
  RECT pixels{};
  HFONT font = nullptr;
  bool ownsFont = false;  // made for a dialog from its template
  // The font a dialog was made with (for its base units).
  std::wstring fontFace;
  int fontPoints = 0;

  // Buttons.
  UINT check = 0;  // BST_*
  bool pressed = false;
  // List boxes.
  struct Item {
    std::wstring text;
    LPARAM data = 0;
  };
  std::vector<Item> items;
  int selection = -1;
  // Progress bars.
  int low = 0;
  int high = 100;
  int position = 0;
  // Statics: the image; top-level windows: their icons.
  HANDLE image = nullptr;
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;

  // Dialogs.
  bool ended = false;
  INT_PTR result = 0;
  int defaultId = 0;
  bool closeGreyed = false;
  std::shared_ptr<PropertySheet> sheet;  // of a sheet window
};

// Messages of the desktop's input that no program sends.
inline constexpr UINT kSelectItemMessage = 0x03F1;  // wParam: the item's index

// The window's state, made on first use; null when the window is gone. Lock held.
std::shared_ptr<UiState> uiStateOf(WindowStation& station, HWND window);

// Runs `change` on the window's state under the lock and tells the desktop;
// false when the window is gone.
template <class Change>
bool changeUi(HWND window, Change&& change) {
  auto& station = WindowStation::instance();
  {
    std::lock_guard lock(station.mutex());
    auto state = uiStateOf(station, window);
    if (!state) return false;
    change(*state);
  }
  Desktop::instance().noteChange();
  return true;
}

// Reads the window's state under the lock; `fallback` when the window is gone.
template <class Read, class T>
T readUi(HWND window, T fallback, Read&& read) {
  auto& station = WindowStation::instance();
  std::lock_guard lock(station.mutex());
  auto state = uiStateOf(station, window);
  return state ? read(*state) : fallback;
}

}  // namespace platform
