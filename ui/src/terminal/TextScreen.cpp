/*
 * Lays a window out from top to bottom as text. drawWindow decides which controls appear and
 * where; drawControl puts the id column and the state marks in front of a control, and its text
 * goes through lines, which splits it at line breaks and has wrapLine fit each piece. Continuation
 * lines are padded to stand under the text, not under the id.
 */
#include "terminal/TextScreen.h"

#include <cstdio>

#include "platform/Utf.h"
#include "terminal/Wrap.h"
#include "ui/ControlKind.h"
#include "windows.h"

namespace ui {
namespace {

using platform::DesktopControl;
using platform::DesktopWindow;

// For labels, where an & marks the shortcut key. Edit text and list items go through toUtf8 alone,
// so an & in them stays.
std::string plain(std::wstring_view text) { return platform::toUtf8(withoutMnemonic(text)); }

// An id worth showing: statics without one have -1 (0xFFFF in a template).
std::string idColumn(const DesktopControl& control) {
  // Ids of up to six characters give a column of 8. The longest 32-bit int has 11 characters and
  // still fits with the two spaces and the terminator.
  char column[16];
  if (control.id == -1 || control.id == 0xFFFF)
    std::snprintf(column, sizeof column, "%6s  ", "");
  else
    std::snprintf(column, sizeof column, "%6d  ", control.id);
  return column;
}

std::string pictureName(const platform::DesktopImage& image) {
  if (image.system == L"IDI_QUESTION") return "(?)";
  if (image.system == L"IDI_WARNING") return "(!)";
  if (image.system == L"IDI_ERROR") return "(x)";
  if (image.system == L"IDI_INFORMATION") return "(i)";
  // The file's name is preferred; the system name stands in when there is no file.
  return "<picture " + platform::toUtf8(image.file.empty() ? image.system : image.file) + ">";
}

std::string progressBar(const DesktopControl& bar) {
  constexpr int kWidth = 30;
  // Widened before subtracting, as the distance between a very low and a very high bound can
  // exceed 32 bits. An empty or reversed range counts as 0%, which also keeps the division from a
  // zero divisor.
  const long long span = static_cast<long long>(bar.high) - bar.low;
  const long long done = span > 0 ? (static_cast<long long>(bar.position) - bar.low) * 100 / span : 0;
  std::string line = "[";
  // Rounds down: at position 50 in 0 to 200, done is 25, and 25 * 30 / 100 fills 7 of the 30
  // places.
  for (int i = 0; i < kWidth; ++i) line += i < done * kWidth / 100 ? '#' : '.';
  return line + "] " + std::to_string(done) + "%";
}

// Text split at line breaks ("\r\n" or "\n"), each line after `lead`, the
// others after `indent`, fitted to `columns` (0: kept whole).
std::string lines(std::string_view lead, std::string_view indent, const std::string& text, int columns) {
  std::string out;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    std::size_t end = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += wrapLine(first ? lead : indent, indent, line, columns);
    first = false;
    // Tested after the append, so empty text still gives one line, and text that ends in a break
    // gives a last line without text.
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

std::string drawControl(const DesktopControl& control, int columns) {
  const std::string id = idColumn(control);
  // Taken from the column's real length, so continuation lines stay aligned under an id of more
  // than six characters.
  const std::string pad(id.size(), ' ');
  const std::string disabled = control.enabled ? "" : "  (disabled)";
  switch (kindOf(control)) {
    case ControlKind::CheckBox:
      return lines(id + (control.check == BST_CHECKED ? "[x] " : "[ ] "), pad + "    ", plain(control.text) + disabled,
                   columns);
    case ControlKind::RadioButton:
      return lines(id + (control.check == BST_CHECKED ? "(*) " : "( ) "), pad + "    ", plain(control.text) + disabled,
                   columns);
    case ControlKind::GroupBox:
      return lines(id + "-- ", pad + "   ", plain(control.text) + " --", columns);
    case ControlKind::PushButton:
      return lines(id + "[", pad + " ", plain(control.text) + "]" + disabled, columns);
    case ControlKind::Picture:
      return id + pictureName(control.image) + "\n";
    case ControlKind::Edit:
      // Every line of the content gets the bar. The disabled mark goes on a line of its own, apart
      // from the content, and substr(2) drops its two leading spaces.
      return lines(id + "| ", pad + "| ", platform::toUtf8(control.text), columns) +
             (disabled.empty() ? "" : pad + disabled.substr(2) + "\n");
    case ControlKind::ListBox: {
      std::string out = id + "list" + disabled + "\n";
      for (std::size_t i = 0; i < control.items.size(); ++i)
      {
        // Numbers count from 1, selection from 0: selection 9 draws `> 10. `, and the indent
        // matches its six columns as 2 + 4.
        const std::string number = std::to_string(i + 1) + ". ";
        out += lines(pad + (static_cast<int>(i) == control.selection ? "> " : "  ") + number,
                     pad + std::string(2 + number.size(), ' '), platform::toUtf8(control.items[i]), columns);
      }
      return out;
    }
    case ControlKind::ProgressBar:
      return id + progressBar(control) + "\n";
    case ControlKind::Text:
      // Without this an empty static would leave a line holding only its id column.
      if (control.text.empty()) return "";
      return lines(id, pad, plain(control.text), columns);
  }
  return "";
}

}  // namespace

std::string drawWindow(const DesktopWindow& window, bool busy, int columns) {
  std::string out = lines("== ", "   ", platform::toUtf8(window.caption) + " ==", columns);
  const bool sheet = window.kind == DesktopWindow::Kind::Sheet;
  if (sheet && !window.hideHeader) {
    out += lines("", "", platform::toUtf8(window.headerTitle), columns);
    if (!window.headerSubtitle.empty()) out += lines("  ", "  ", platform::toUtf8(window.headerSubtitle), columns);
  }
  out += "\n";
  // A sheet's page, or a dialog's controls; the top-level window's push
  // buttons in a row below.
  std::string buttons;
  // The window's own push buttons are held back for the row below and show no id there, while
  // those on a sheet's page go through drawControl and do. A sheet's other top-level controls are
  // not drawn.
  for (const auto& control : window.controls) {
    if (!control.visible) continue;
    if (kindOf(control) == ControlKind::PushButton)
      buttons += "  [" + plain(control.text) + "]" + (control.enabled ? "" : " (disabled)");
    else if (!sheet)
      out += drawControl(control, columns);
  }
  if (sheet)
    for (const auto& control : window.pageControls)
      if (control.visible) out += drawControl(control, columns);
  out += "\n" + lines("", "  ", buttons, columns);
  if (busy) out += "  (busy)\n";
  return out;
}

}  // namespace ui
