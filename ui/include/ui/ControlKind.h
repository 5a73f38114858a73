// What a control of platform::Desktop is to a front end, from its class and
// style, and its text as a user reads it.
#pragma once

#include <string>
#include <string_view>

#include "platform/Desktop.h"

namespace ui {

enum class ControlKind { PushButton, CheckBox, RadioButton, GroupBox, Text, Picture, Edit, ListBox, ProgressBar };

ControlKind kindOf(const platform::DesktopControl& control);

// A label's text without its mnemonic marks ("&Next >" is "Next >", "&&" an
// ampersand).
std::wstring withoutMnemonic(std::wstring_view text);

}  // namespace ui
