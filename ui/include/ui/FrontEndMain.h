// What a program that shows its wizard in a front end does in main: take
// the front end's options from the command line and run the chosen front end
// on the main thread while the program's body runs on its ProgramThread.
//
//   --qt                 the Qt window (else the terminal)
//   --auto               the terminal as a user taking the defaults
//   --script FILE        the terminal playing FILE's commands
//   --patience SECONDS   how long a command waits for the screen
#pragma once

#include <functional>
#include <optional>

#include "ui/TerminalFrontEnd.h"

namespace ui {

struct FrontEndChoice {
  bool qt = false;
  const char* script = nullptr;
  TerminalOptions terminal;
};

// Takes the option at argv[index] (and its value, advancing `index`); false
// when it is none of the front end's.
bool takeFrontEndOption(int argc, char** argv, int& index, FrontEndChoice& choice);

struct FrontEndRun {
  int status = 2;              // the front end's; 2 when the script cannot be opened
  std::optional<int> result;  // the body's, when it ended
};

// Blocks until the front end ended and the body returned.
FrontEndRun runFrontEnd(int argc, char** argv, const FrontEndChoice& choice, std::function<int()> body);

}  // namespace ui
