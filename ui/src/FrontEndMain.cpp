/*
 * Turns the command line into a FrontEndChoice and then runs the program's body on its own thread
 * beside the chosen front end, which blocks the calling thread. A script is opened before the body
 * starts, so a bad path ends the run with status 2 and no result.
 */
#include "ui/FrontEndMain.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "ui/ProgramThread.h"
#include "ui/QtFrontEnd.h"

namespace ui {

bool takeFrontEndOption(int argc, char** argv, int& index, FrontEndChoice& choice) {
  const char* option = argv[index];
  // An option that needs a value but comes last is reported as not taken.
  const bool valued = index + 1 < argc;
  if (std::strcmp(option, "--qt") == 0) {
    choice.qt = true;
  } else if (std::strcmp(option, "--auto") == 0) {
    choice.terminal.automatic = true;
  } else if (std::strcmp(option, "--script") == 0 && valued) {
    choice.script = argv[++index];
  } else if (std::strcmp(option, "--patience") == 0 && valued) {
    choice.terminal.patience = std::chrono::seconds(std::atoi(argv[++index]));
  } else {
    return false;
  }
  return true;
}

FrontEndRun runFrontEnd(int argc, char** argv, const FrontEndChoice& choice, std::function<int()> body) {
  FrontEndRun run;
  const int input = choice.script ? open(choice.script, O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
  if (input < 0) {
    std::perror(choice.script);
    return run;
  }
  TerminalOptions options = choice.terminal;
  options.interactive =
      !choice.script && !options.automatic && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  {
    ProgramThread program(std::move(body));
    if (choice.qt) {
      QApplication application(argc, argv);
      QtFrontEnd frontEnd(program);
      run.status = frontEnd.run();
    } else {
      run.status = TerminalFrontEnd(input, std::cout, options).run(program);
    }
    // Read before the block ends, because the destructor then quits and joins a body still
    // running; its result stays empty here.
    run.result = program.waitForEnd(std::chrono::milliseconds(0));
  }
  if (choice.script) close(input);
  return run;
}

}  // namespace ui
