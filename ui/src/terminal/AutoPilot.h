// The terminal's automatic mode: a user who takes the defaults. On a sheet
// it presses Finish when it is there, else Next; where Next waits for a
// choice of radio buttons whose first is not chosen (a licence on none or on
// "Decline"), it chooses the first (accept). A message box or dialog gets Enter, its default
// button (confirm). Otherwise it waits for the program to change the screen
// (a progress page).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "ui/ProgramThread.h"

namespace ui {

class AutoPilot {
 public:
  AutoPilot(const ProgramThread& program, std::chrono::milliseconds patience)
      : m_program(program), m_patience(patience) {}

  // Plays until the program ends; empty then, else why it stopped (the
  // screen stood still for the patience, or an answer changed nothing).
  // `report` hears each input as a line of text.
  std::string run(const std::function<void(const std::string&)>& report);

 private:
  const ProgramThread& m_program;
  std::chrono::milliseconds m_patience;
};

}  // namespace ui
