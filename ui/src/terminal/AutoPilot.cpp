#include "terminal/AutoPilot.h"

#include <chrono>
#include <optional>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Utf.h"
#include "terminal/Settle.h"
#include "ui/ControlKind.h"
#include "windows.h"

namespace ui {
namespace {

using platform::Desktop;
using platform::DesktopControl;
using platform::DesktopWindow;

struct Move {
  std::function<bool()> send;
  std::string description;
};

bool usable(const DesktopControl* control) { return control && control->visible && control->enabled; }

// The first radio button of a group, when it is not the chosen one, on a
// page whose Next waits (a licence that starts on "Decline", or on none).
const DesktopControl* radioToChoose(const DesktopWindow& sheet) {
  bool groupStart = true;
  for (const auto& control : sheet.pageControls) {
    if (!control.visible || kindOf(control) != ControlKind::RadioButton) {
      groupStart = true;
      continue;
    }
    if (control.style & WS_GROUP) groupStart = true;
    if (groupStart && control.enabled) {
      if (control.check != BST_CHECKED) return &control;
      groupStart = false;
    }
  }
  return nullptr;
}

std::optional<Move> choose(const DesktopWindow& front) {
  auto& desktop = Desktop::instance();
  if (!front.enabled) return std::nullopt;
  const auto clickOf = [&](const DesktopControl& control) {
    const HWND handle = control.handle;
    return Move{[&desktop, handle] { return desktop.click(handle); },
                "click " + platform::toUtf8(withoutMnemonic(control.text))};
  };
  if (front.kind != DesktopWindow::Kind::Sheet) {
    const HWND handle = front.handle;
    return Move{[&desktop, handle] { return desktop.pressEnter(handle); },
                "enter on \"" + platform::toUtf8(front.caption) + "\""};
  }
  if (const auto* finish = front.control(ID_WIZFINISH); usable(finish)) return clickOf(*finish);
  const auto* next = front.control(ID_WIZNEXT);
  if (usable(next)) return clickOf(*next);
  if (next && next->visible)
    if (const auto* radio = radioToChoose(front)) return clickOf(*radio);
  return std::nullopt;
}

// What an answer must change: the window in front, its page, and which
// controls are there, shown, enabled and checked.
std::vector<long long> layoutOf(const std::vector<DesktopWindow>& windows) {
  std::vector<long long> layout;
  if (windows.empty()) return layout;
  const auto& front = windows.front();
  layout = {reinterpret_cast<long long>(front.handle), reinterpret_cast<long long>(front.page), front.enabled};
  for (const auto* controls : {&front.controls, &front.pageControls})
    for (const auto& control : *controls)
      layout.insert(layout.end(), {reinterpret_cast<long long>(control.handle), control.visible, control.enabled,
                                   static_cast<long long>(control.check)});
  return layout;
}

}  // namespace

std::string AutoPilot::run(const std::function<void(const std::string&)>& report) {
  auto& desktop = Desktop::instance();
  std::optional<std::chrono::steady_clock::time_point> busySince;
  for (;;) {
    // Read before the end is checked: the end is a change of its own.
    auto seen = desktop.changes();
    if (m_program.ended()) return {};
    auto windows = desktop.windows();
    if (!windows.empty()) {
      const auto quiet = settle(windows.front().handle, m_program, m_patience);
      if (quiet) windows = desktop.windows();
      // Only the screen that settled is answered: with the thread still busy,
      // or the screen changed since (a page that moved on by itself), look
      // again.
      if (!quiet || desktop.changes() != *quiet) {
        if (m_program.ended()) return {};
        if (!quiet) {
          const auto now = std::chrono::steady_clock::now();
          if (!busySince) busySince = now;
          if (now - *busySince > m_patience)
            return "the program was busy for " + std::to_string(m_patience.count()) + " ms";
        }
        desktop.waitForChange(seen, std::chrono::milliseconds(50));
        continue;
      }
      seen = *quiet;
    }
    busySince.reset();
    const auto move = windows.empty() ? std::nullopt : choose(windows.front());
    if (move) report(move->description);
    if (!move || !move->send()) {
      if (!desktop.waitForChange(seen, m_patience) && !m_program.ended())
        return "nothing changed for " + std::to_string(m_patience.count()) + " ms";
      continue;
    }
    const auto before = layoutOf(windows);
    const auto after = desktop.waitFor(
        [&](const std::vector<DesktopWindow>& now) { return m_program.ended() || layoutOf(now) != before; },
        m_patience);
    if (!after) return move->description + " changed nothing";
  }
}

}  // namespace ui

