// The terminal front end: draws the desktop's front window as text and
// plays the user's commands (ui/TerminalCommand.h) read from a terminal or a
// script, or, in the automatic mode, answers as a user taking the defaults.
//
// On a terminal (`interactive`) the screen is redrawn in place with a
// prompt and a wrong command is told and skipped; from a script every new
// screen and every command is written in turn, and the first wrong or
// timed-out command ends the run. The end of the input waits for the
// program to end (a script ends with the wizard); quit, or a failed script,
// asks the program to quit (ProgramThread::quit).
#pragma once

#include <chrono>
#include <ostream>

#include "ui/ProgramThread.h"

namespace ui {

struct TerminalOptions {
  bool automatic = false;
  bool interactive = false;
  // How long a command, or the automatic mode, waits for the screen.
  std::chrono::milliseconds patience{30000};
};

class TerminalFrontEnd {
 public:
  // `input` is a readable file descriptor (unused in the automatic mode);
  // `output` takes UTF-8. Both stay the caller's.
  TerminalFrontEnd(int input, std::ostream& output, TerminalOptions options)
      : m_input(input), m_output(output), m_options(options) {}

  // Blocks on the calling thread until the program ended; 0, or 1 when a
  // command of a script failed, the automatic mode got stuck, or the program
  // did not end when asked to.
  int run(const ProgramThread& program);

 private:
  int m_input;
  std::ostream& m_output;
  TerminalOptions m_options;
};

}  // namespace ui
