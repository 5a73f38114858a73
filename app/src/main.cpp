// qbinstaller: the installer wizard on the embedded default machine (or the
// machine folder given with --machine DIR), shown in the terminal or, with
// --qt, in a Qt window.
//   qbinstaller [--machine DIR] [--qt] [--auto] [--script FILE] [--patience SECONDS] [local]
// The words after the options are the wizard's command line ("local": QA
// mode). Exits with the front end's status.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/Machine.h"
#include "platform/Network.h"
#include "platform/Utf.h"
#include "ui/ProgramThread.h"
#include "ui/QtFrontEnd.h"
#include "ui/TerminalFrontEnd.h"
#include "wizard/QBInstallWizard.h"
#include "wizard/WinMain.h"

int main(int argc, char** argv) {
  auto& machine = platform::Machine::instance();
  const char* folder = nullptr;
  const char* script = nullptr;
  bool qt = false;
  ui::TerminalOptions options;
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--machine") == 0 && i + 1 < argc) {
      folder = argv[++i];
    } else if (std::strcmp(argv[i], "--qt") == 0) {
      qt = true;
    } else if (std::strcmp(argv[i], "--auto") == 0) {
      options.automatic = true;
    } else if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
      script = argv[++i];
    } else if (std::strcmp(argv[i], "--patience") == 0 && i + 1 < argc) {
      options.patience = std::chrono::seconds(std::atoi(argv[++i]));
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr,
                   "usage: %s [--machine DIR] [--qt] [--auto] [--script FILE] [--patience SECONDS] [local]\n",
                   argv[0]);
      return 2;
    } else {
      commandLine += (commandLine.empty() ? "" : " ") + std::string(argv[i]);
    }
  }
  if (folder) {
    if (!machine.load(folder)) {
      std::fprintf(stderr, "qbinstaller: cannot use machine folder %s\n", folder);
      return 1;
    }
  } else {
    machine.reset();
    // The embedded machine serves the download host itself.
    machine.network().addHost(installer_settings::kDownloadHost, "127.0.0.1");
  }
  const int input = script ? open(script, O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
  if (input < 0) {
    std::perror(script);
    return 2;
  }
  options.interactive = !script && !options.automatic && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);

  std::wstring wideCommandLine = platform::fromUtf8(commandLine);
  int status;
  {
    ui::ProgramThread program(
        [&] { return wWinMain(GetModuleHandleW(nullptr), nullptr, wideCommandLine.data(), SW_SHOWNORMAL); });
    if (qt) {
      QApplication application(argc, argv);
      ui::QtFrontEnd frontEnd(program);
      status = frontEnd.run();
    } else {
      status = ui::TerminalFrontEnd(input, std::cout, options).run(program);
    }
  }
  if (script) close(input);
  return status;
}
