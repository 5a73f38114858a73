// Plays the terminal's commands on the desktop's front window.
//
// A command waits, at most for the patience, until its target is on screen
// and takes input (a message box in front keeps the sheet's buttons until
// it is answered), then sends the input; a wait ends early when the program
// ends. Input is posted to the program's thread (platform::Desktop), so a
// command returns before the program has acted on it: a script waits for a
// page or a text where it matters. Not thread-safe: one thread plays.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/Desktop.h"
#include "ui/TerminalCommand.h"
#include "ui/ProgramThread.h"

namespace ui {

class CommandPlayer {
 public:
  CommandPlayer(const ProgramThread& program, std::chrono::milliseconds patience)
      : m_program(program), m_patience(patience) {}

  // Empty when played, else what went wrong. Quit is not the player's.
  std::string play(const Command& command);

 private:
  using Finder = std::function<const platform::DesktopControl*(const platform::DesktopWindow& front)>;
  using Input = std::function<bool(const platform::DesktopControl& target)>;

  std::string sendTo(const Finder& find, const Input& input, const std::string& what);
  std::string waitFor(const std::function<bool(const std::vector<platform::DesktopWindow>&)>& ready,
                      const std::string& what);

  const ProgramThread& m_program;
  std::chrono::milliseconds m_patience;
};

}  // namespace ui
