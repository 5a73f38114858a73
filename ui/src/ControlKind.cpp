/*
 * Sorts controls by window class first and by style second, with Text for a class it does not
 * know, and turns labels into plain text.
 */
#include "ui/ControlKind.h"

#include "windows.h"

namespace ui {

ControlKind kindOf(const platform::DesktopControl& control) {
  if (control.className == WC_BUTTONW) {
    // The button type is a number in the low style bits, not a set of flags, so it is masked out
    // and compared whole.
    switch (control.style & BS_TYPEMASK) {
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
      case BS_3STATE:
      case BS_AUTO3STATE:
        return ControlKind::CheckBox;
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON:
        return ControlKind::RadioButton;
      case BS_GROUPBOX:
        return ControlKind::GroupBox;
      default:
        return ControlKind::PushButton;
    }
  }
  if (control.className == WC_STATICW) {
    const DWORD type = control.style & SS_TYPEMASK;
    // A static that holds an image counts as a picture whatever its style says.
    return type == SS_ICON || type == SS_BITMAP || !control.image.empty() ? ControlKind::Picture : ControlKind::Text;
  }
  if (control.className == WC_EDITW) return ControlKind::Edit;
  if (control.className == WC_LISTBOXW) return ControlKind::ListBox;
  if (control.className == PROGRESS_CLASSW) return ControlKind::ProgressBar;
  return ControlKind::Text;
}

std::wstring withoutMnemonic(std::wstring_view text) {
  std::wstring plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The character after the mark is copied unexamined, so "&&" yields one "&"; a lone "&" at the
    // end stays.
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    plain += text[i];
  }
  return plain;
}

}  // namespace ui
