/*
 * Gives a caller outside the dialogs a view of the windows on screen and a way to act on them as a
 * user would. Reading copies the window station's records into plain values under the station's
 * lock, so a result stays usable after the windows change or go. Input first passes through
 * inputTarget, then goes out as window messages that the owning thread handles in its own loop. A
 * separate mutex guards the change counter and cursor name, which let a caller wait for something
 * new instead of polling.
 */
#include "platform/Desktop.h"

#include <mutex>

#include "ui/GdiObjects.h"
#include "ui/PropertySheet.h"
#include "ui/UiState.h"
#include "win/Controls.h"
#include "win/Dialogs.h"

namespace platform {
namespace {

// Lock held.
DesktopControl controlOf(const Window& window) {
  // A control with no UI state keeps the defaults for everything that comes from window.ui.
  DesktopControl control;
  control.handle = window.handle;
  control.id = static_cast<int>(window.id);
  control.className = window.windowClass->name;
  control.text = window.caption;
  control.style = window.style;
  // Reads only the control's own style bit: a control in a hidden parent still reports visible
  // here, whereas inputTarget checks the ancestors too.
  control.visible = window.style & WS_VISIBLE;
  control.enabled = !(window.style & WS_DISABLED);
  if (const auto& ui = window.ui) {
    control.check = ui->check;
    // The handle is looked up rather than trusted to be live, so a deleted font or a handle of
    // another kind leaves the default font.
    if (auto font = GdiObjects::instance().find(ui->font); font && font->kind == GdiObject::Kind::Font)
      control.font = font->font;
    control.image = imageOf(ui->image);
    for (const auto& item : ui->items) control.items.push_back(item.text);
    control.selection = ui->selection;
    control.low = ui->low;
    control.high = ui->high;
    control.position = ui->position;
    control.dialogUnits = ui->dialogUnits;
    control.pixels = ui->pixels;
  }
  return control;
}

// The children of `parent` other than property pages. Lock held.
std::vector<DesktopControl> controlsOf(WindowStation& station, HWND parent) {
  std::vector<DesktopControl> controls;
  auto window = station.windows().find(parent);
  if (!window) return controls;
  for (HWND child : window->children) {
    auto record = station.windows().find(child);
    // Pages are left out because windows() reports the current page's controls separately, in
    // pageControls.
    if (!record || (record->ui && record->ui->kind == UiState::Kind::Page)) continue;
    controls.push_back(controlOf(*record));
  }
  return controls;
}

// Control and Page would fall to the default as well, but windows() filters them out before
// calling this.
DesktopWindow::Kind kindOf(UiState::Kind kind) {
  switch (kind) {
    case UiState::Kind::MessageBox:
      return DesktopWindow::Kind::MessageBox;
    case UiState::Kind::Sheet:
      return DesktopWindow::Kind::Sheet;
    case UiState::Kind::ShellProgress:
      return DesktopWindow::Kind::ShellProgress;
    default:
      return DesktopWindow::Kind::Dialog;
  }
}

// Pairs the window asked for with the root of its parent chain; the two are equal when the window
// is itself top-level.
struct Target {
  HWND window = nullptr;
  HWND topLevel = nullptr;
};

// The window when it can take input: it and its ancestors visible and
// enabled. Null otherwise.
std::optional<Target> inputTarget(HWND handle) {
  auto& station = WindowStation::instance();
  std::lock_guard lock(station.mutex());
  auto window = station.windows().find(handle);
  if (!window) return std::nullopt;
  // Climbs from the window to the one without a parent. For a button on a sheet's page it tests
  // the button, the page and the sheet, and one hidden or disabled link rejects the target.
  for (auto at = window; at; at = station.windows().find(at->parent)) {
    if (!(at->style & WS_VISIBLE) || (at->style & WS_DISABLED)) return std::nullopt;
    if (!at->parent) return Target{handle, at->handle};
  }
  // Reached when a parent handle no longer has a record, so the chain never arrives at a top-level
  // window.
  return std::nullopt;
}

}  // namespace

// The first match wins when several controls share an id. The pointer leads into this object's own
// list, so it lasts only as long as that list is unchanged.
const DesktopControl* DesktopWindow::control(int id) const {
  for (const auto& c : controls)
    if (c.id == id) return &c;
  return nullptr;
}

const DesktopControl* DesktopWindow::pageControl(int id) const {
  for (const auto& c : pageControls)
    if (c.id == id) return &c;
  return nullptr;
}

Desktop& Desktop::instance() {
  // Never destroyed, like the window station.
  static auto* desktop = new Desktop;
  return *desktop;
}

std::vector<DesktopWindow> Desktop::windows() const {
  std::vector<DesktopWindow> result;
  auto& station = WindowStation::instance();
  // Held for the whole walk, so that all windows in the result come from the same moment.
  std::lock_guard lock(station.mutex());
  for (HWND handle : station.windows().zOrder()) {
    auto window = station.windows().find(handle);
    // Disabled windows stay in the list, marked by the enabled field, so an owner blocked by a
    // modal dialog is still reported.
    if (!window || !(window->style & WS_VISIBLE) || !window->ui || window->ui->kind == UiState::Kind::Control ||
        window->ui->kind == UiState::Kind::Page)
      continue;
    const UiState& ui = *window->ui;
    DesktopWindow shown;
    shown.handle = handle;
    shown.kind = kindOf(ui.kind);
    shown.processId = window->processId;
    shown.threadId = window->threadId;
    shown.caption = window->caption;
    shown.enabled = !(window->style & WS_DISABLED);
    shown.closeGreyed = ui.closeGreyed;
    shown.icon = imageOf(ui.bigIcon ? ui.bigIcon : ui.smallIcon);
    shown.pixels = ui.pixels;
    shown.controls = controlsOf(station, handle);
    // A negative index means that no page is current; the page fields then keep their defaults.
    if (const auto& sheet = ui.sheet; sheet && sheet->current >= 0) {
      const PSP& page = *sheet->pages[static_cast<std::size_t>(sheet->current)];
      shown.page = page.window;
      shown.pageIndex = sheet->current;
      // The program's structure may be a shorter, older layout, so the flags are read only when
      // the copy holds a full PROPSHEETPAGEW.
      shown.hideHeader = page.copy.size() >= sizeof(PROPSHEETPAGEW) &&
                         (reinterpret_cast<const PROPSHEETPAGEW*>(page.copy.data())->dwFlags & PSP_HIDEHEADER);
      shown.headerTitle = page.headerTitle;
      shown.headerSubtitle = page.headerSubtitle;
      shown.watermark = sheet->watermark;
      shown.headerBitmap = sheet->header;
      if (page.window) shown.pageControls = controlsOf(station, page.window);
    }
    result.push_back(std::move(shown));
  }
  return result;
}

// Takes a fresh snapshot and returns the first window of that kind in z-order, as a copy.
std::optional<DesktopWindow> Desktop::front(DesktopWindow::Kind kind) const {
  for (auto& window : windows())
    if (window.kind == kind) return window;
  return std::nullopt;
}

std::uint64_t Desktop::changes() const {
  std::lock_guard lock(m_mutex);
  return m_changes;
}

// Pass the value of changes() read before looking at the windows. If it was 5 and a change has
// made it 6 meanwhile, the wait returns true at once, so no change slips by between looking and
// waiting. False means the timeout passed.
bool Desktop::waitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_changes > seen; });
}

std::wstring Desktop::cursor() const {
  std::lock_guard lock(m_mutex);
  return m_cursor;
}

void Desktop::noteChange() {
  {
    std::lock_guard lock(m_mutex);
    ++m_changes;
  }
  // Notifies after the lock is released, so that a woken waiter can take the mutex straight away.
  m_changed.notify_all();
}

void Desktop::noteCursor(std::wstring name) {
  {
    std::lock_guard lock(m_mutex);
    m_cursor = std::move(name);
    // A new cursor counts as a change too, so waitForChange also wakes for it.
    ++m_changes;
  }
  m_changed.notify_all();
}

// True means both messages were queued, not that the click has been handled.
bool Desktop::click(HWND control) {
  if (!inputTarget(control)) return false;
  return PostMessageW(control, WM_LBUTTONDOWN, 0, 0) && PostMessageW(control, WM_LBUTTONUP, 0, 0);
}

bool Desktop::selectItem(HWND listBox, int index) {
  if (!inputTarget(listBox)) return false;
  // The fallback of 0 makes every index invalid when the window has no UI state; with three items,
  // 0 to 2 pass.
  const int count = readUi(listBox, 0, [](UiState& s) { return static_cast<int>(s.items.size()); });
  if (index < 0 || index >= count) return false;
  return PostMessageW(listBox, kSelectItemMessage, static_cast<WPARAM>(index), 0) != FALSE;
}

// Posts one WM_CHAR for each wchar_t. If a post fails midway, the characters before it remain
// queued.
bool Desktop::type(HWND edit, std::wstring_view text) {
  if (!inputTarget(edit)) return false;
  for (wchar_t c : text)
    if (!PostMessageW(edit, WM_CHAR, static_cast<WPARAM>(c), 1)) return false;
  return true;
}

bool Desktop::closeFromTitleBar(HWND topLevel) {
  const auto target = inputTarget(topLevel);
  // A child passes inputTarget with its parent's root as topLevel, so this comparison turns away
  // anything that has no title bar of its own.
  if (!target || target->topLevel != topLevel) return false;
  if (readUi(topLevel, false, [](UiState& s) { return s.closeGreyed; })) return false;
  return PostMessageW(topLevel, WM_SYSCOMMAND, SC_CLOSE, 0) != FALSE;
}

// Posts only the key; IsDialogMessageW in the owner thread's loop turns it into the default
// button's command.
bool Desktop::pressEnter(HWND topLevel) {
  const auto target = inputTarget(topLevel);
  return target && target->topLevel == topLevel && PostMessageW(topLevel, WM_KEYDOWN, VK_RETURN, 1);
}

bool Desktop::pressEscape(HWND topLevel) {
  const auto target = inputTarget(topLevel);
  return target && target->topLevel == topLevel && PostMessageW(topLevel, WM_KEYDOWN, VK_ESCAPE, 1);
}

bool Desktop::pointAt(HWND window) {
  if (!inputTarget(window)) return false;
  constexpr WORD kClientArea = 1;
  // WM_SETCURSOR carries the hit-test code in the low word and the mouse message in the high word.
  // SendNotifyMessageW does not wait for a window of another thread.
  return SendNotifyMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window),
                            MAKELPARAM(kClientArea, static_cast<WORD>(WM_MOUSEMOVE))) != FALSE;
}

}  // namespace platform
