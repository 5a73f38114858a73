// A line of the terminal front end's input (a terminal or a script) as a
// command:
//   next | back | finish | cancel
//   click <control> | select <list> <item> | type <edit> <text>
//   answer <button> | wait page <number or title> | wait text <text> | quit
// A control is its id (decimal or 0x hex) or its label; a label with spaces
// is quoted. An item is its number (from 1) or its text. Blank lines and
// lines starting with '#' hold no command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ui {

struct Command {
  enum class Verb { Next, Back, Finish, Cancel, Click, Select, Type, Answer, WaitPage, WaitText, Quit };
  Verb verb = Verb::Quit;
  std::wstring target;
  std::wstring argument;
};

// The command of a UTF-8 line; nothing with `error` empty for a line that
// holds none, nothing with `error` set for a line that is wrong.
std::optional<Command> parseCommand(std::string_view line, std::string& error);

inline constexpr const char* kCommandHelp =
    "commands: next, back, finish, cancel, click <control>, select <list> <item>, type <edit> <text>, "
    "answer <button>, wait page <number|title>, wait text <text>, quit";

}  // namespace ui
