/*
 * Plays one command at a time on the desktop model and returns an empty string on success, else
 * the reason for the failure. play() turns a verb into a finder, which picks the control in the
 * front window, and an input, which acts on it. sendTo() waits until the finder yields a usable
 * control, lets the program settle, finds the control afresh and sends the input. The wait verbs
 * send nothing and go through waitFor(), which tests a condition on the windows. Both paths
 * measure their waits by m_patience and stop when the program ends.
 */
#include "terminal/CommandPlayer.h"

#include <algorithm>
#include <cwctype>
#include <limits>

#include "platform/Utf.h"
#include "terminal/Settle.h"
#include "terminal/TextScreen.h"
#include "ui/ControlKind.h"
#include "windows.h"

namespace ui {
namespace {

using platform::Desktop;
using platform::DesktopControl;
using platform::DesktopWindow;

std::optional<int> numberOf(const std::wstring& text) {
  // Ten characters hold the largest int both as 2147483647 and as 0x7FFFFFFF. A bare "0x" is too
  // short to count as hex and fails at the x.
  if (text.empty() || text.size() > 10) return std::nullopt;
  const bool hex = text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
  long long value = 0;
  for (std::size_t i = hex ? 2 : 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    int digit;
    if (c >= L'0' && c <= L'9')
      digit = c - L'0';
    else if (hex && std::iswxdigit(static_cast<wint_t>(c)))
      digit = static_cast<int>(std::towlower(static_cast<wint_t>(c)) - L'a' + 10);
    else
      return std::nullopt;
    // "0x1F" gives 1, then 1 * 16 + 15 = 31. The limit is tested after each digit, so the long
    // long cannot overflow.
    value = value * (hex ? 16 : 10) + digit;
    if (value > std::numeric_limits<int>::max()) return std::nullopt;
  }
  return static_cast<int>(value);
}

// Ignores case, and drops the mnemonic mark from the label but not from the wanted text, which has
// to come without one.
bool sameLabel(std::wstring_view label, std::wstring_view wanted) {
  const std::wstring plain = withoutMnemonic(label);
  if (plain.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < plain.size(); ++i)
    if (std::towlower(static_cast<wint_t>(plain[i])) != std::towlower(static_cast<wint_t>(wanted[i]))) return false;
  return true;
}

// A control of the front window by id or label: the page's first, then the
// window's own.
const DesktopControl* findControl(const DesktopWindow& front, const std::wstring& target) {
  // A target that reads as a number is compared with ids only, so a control labelled "2" is not
  // found by that label.
  const auto id = numberOf(target);
  for (const auto* controls : {&front.pageControls, &front.controls})
    for (const auto& control : *controls)
      if (id ? control.id == *id : sameLabel(control.text, target)) return &control;
  return nullptr;
}

// Null while a dialog or message box is in front, so a sheet command waits until the sheet is in
// front again.
const DesktopControl* sheetButton(const DesktopWindow& front, int id) {
  return front.kind == DesktopWindow::Kind::Sheet ? front.control(id) : nullptr;
}

int buttonIdOf(const std::wstring& name) {
  static const std::pair<const wchar_t*, int> names[] = {{L"ok", IDOK},         {L"cancel", IDCANCEL},
                                                         {L"yes", IDYES},       {L"no", IDNO},
                                                         {L"abort", IDABORT},   {L"retry", IDRETRY},
                                                         {L"ignore", IDIGNORE}};
  for (const auto& [text, id] : names)
    if (sameLabel(text, name)) return id;
  // Zero stands for no known name; the Answer verb then looks for the text as a label.
  return 0;
}

// The index of a list's item by number (from 1) or text; -1 when absent.
int itemIndex(const DesktopControl& list, const std::wstring& item) {
  // Item "3" of five is index 2, while "0" and "6" are absent. A number is always a position, so
  // an item whose text is a number is reached only by its place; among equal texts the first wins.
  if (const auto number = numberOf(item))
    return *number >= 1 && *number <= static_cast<int>(list.items.size()) ? *number - 1 : -1;
  for (std::size_t i = 0; i < list.items.size(); ++i)
    if (sameLabel(list.items[i], item)) return static_cast<int>(i);
  return -1;
}

}  // namespace

std::string CommandPlayer::play(const Command& command) {
  auto& desktop = Desktop::instance();
  const auto click = [&](const DesktopControl& target) { return desktop.click(target.handle); };
  const std::string target = platform::toUtf8(command.target);
  switch (command.verb) {
    case Command::Verb::Next:
      return sendTo([](const DesktopWindow& w) { return sheetButton(w, ID_WIZNEXT); }, click, "Next");
    case Command::Verb::Back:
      return sendTo([](const DesktopWindow& w) { return sheetButton(w, ID_WIZBACK); }, click, "Back");
    case Command::Verb::Finish:
      return sendTo([](const DesktopWindow& w) { return sheetButton(w, ID_WIZFINISH); }, click, "Finish");
    case Command::Verb::Cancel:
      return sendTo([](const DesktopWindow& w) { return sheetButton(w, IDCANCEL); }, click, "Cancel");
    case Command::Verb::Click:
      return sendTo([&](const DesktopWindow& w) { return findControl(w, command.target); }, click, target);
    case Command::Verb::Answer: {
      const int id = buttonIdOf(command.target);
      return sendTo(
          [&](const DesktopWindow& w) -> const DesktopControl* {
            if (w.kind != DesktopWindow::Kind::MessageBox) return nullptr;
            return id ? w.control(id) : findControl(w, command.target);
          },
          click, "a message box's " + target);
    }
    case Command::Verb::Select:
      return sendTo(
          [&](const DesktopWindow& w) -> const DesktopControl* {
            // A list that lacks the item counts as not found, so sendTo() keeps waiting while the
            // program fills it. The input looks the index up again, since the settled list may
            // differ from the one first seen.
            const auto* list = findControl(w, command.target);
            return list && kindOf(*list) == ControlKind::ListBox && itemIndex(*list, command.argument) >= 0 ? list
                                                                                                           : nullptr;
          },
          [&](const DesktopControl& list) {
            return desktop.selectItem(list.handle, itemIndex(list, command.argument));
          },
          "item " + platform::toUtf8(command.argument) + " of " + target);
    case Command::Verb::Type:
      return sendTo(
          [&](const DesktopWindow& w) -> const DesktopControl* {
            const auto* edit = findControl(w, command.target);
            return edit && kindOf(*edit) == ControlKind::Edit ? edit : nullptr;
          },
          [&](const DesktopControl& edit) {
            // As a user does: the old text erased, then the new typed.
            return desktop.type(edit.handle, std::wstring(edit.text.size(), L'\b') + command.argument);
          },
          "the edit " + target);
    case Command::Verb::WaitPage: {
      // Pages are numbered from 1 in a command and from 0 in the model, so page 3 waits for
      // pageIndex 2. Anything but a number is compared with the header title. The first sheet in
      // the list decides, even if another window is in front of it.
      const auto number = numberOf(command.argument);
      return waitFor(
          [&](const std::vector<DesktopWindow>& windows) {
            for (const auto& window : windows)
              if (window.kind == DesktopWindow::Kind::Sheet)
                return number ? window.pageIndex == *number - 1 : sameLabel(window.headerTitle, command.argument);
            return false;
          },
          "page " + platform::toUtf8(command.argument));
    }
    case Command::Verb::WaitText: {
      const std::string text = platform::toUtf8(command.argument);
      return waitFor(
          [&](const std::vector<DesktopWindow>& windows) {
            return !windows.empty() &&
                   drawWindow(windows.front(), Desktop::instance().cursor() == L"IDC_WAIT").find(text) !=
                       std::string::npos;
          },
          "the text \"" + text + "\"");
    }
    case Command::Verb::Quit:
      break;
  }
  return "quit is not played";
}

std::string CommandPlayer::sendTo(const Finder& find, const Input& input, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + m_patience;
  auto& desktop = Desktop::instance();
  // The target as the front window shows it, when it takes input.
  const auto usable = [&](const std::vector<DesktopWindow>& windows) -> std::optional<DesktopControl> {
    // A disabled front window hides all its controls from the finder, whatever their own state.
    if (windows.empty() || !windows.front().enabled) return std::nullopt;
    const DesktopControl* control = find(windows.front());
    if (!control || !control->visible || !control->enabled) return std::nullopt;
    // Returned as a copy, because the finder's pointer leads into the snapshot, and the one passed
    // in below is a temporary that is gone by the time the input runs.
    return *control;
  };
  for (;;) {
    // Counted before the look, so that a change made while this round runs ends the wait at its
    // bottom at once.
    const auto seen = desktop.changes();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
    // Stays null only when the wait ended because the program did, since a usable target always
    // sets it.
    HWND front = nullptr;
    const auto shown = desktop.waitFor(
        [&](const std::vector<DesktopWindow>& windows) {
          if (m_program.ended()) return true;
          if (!usable(windows)) return false;
          front = windows.front().handle;
          return true;
        },
        left);
    if (!shown) return "timed out waiting for " + what;
    if (!front) return "the program ended";
    // Looked at again once what the program queued meanwhile was served.
    settle(front, m_program, m_patience);
    const auto target = usable(desktop.windows());
    if (target && input(*target)) return {};
    if (std::chrono::steady_clock::now() >= deadline) return "timed out waiting for " + what;
    // Without a target there was no input to refuse, so the wait at the top of the loop takes over
    // until one shows up.
    if (!target) continue;
    // Gone or disabled since the snapshot: look again after the next change.
    if (!desktop.waitForChange(seen, left)) return "timed out waiting for " + what;
  }
}

std::string CommandPlayer::waitFor(const std::function<bool(const std::vector<DesktopWindow>&)>& ready,
                                   const std::string& what) {
  bool ended = false;
  const auto shown = Desktop::instance().waitFor(
      [&](const std::vector<DesktopWindow>& windows) {
        // Tested before the end of the program, so a page or text still on the screen when the
        // program ends counts as reached.
        if (ready(windows)) return true;
        ended = m_program.ended();
        return ended;
      },
      m_patience);
  if (!shown) return "timed out waiting for " + what;
  return ended ? "the program ended before " + what : std::string();
}

}  // namespace ui
