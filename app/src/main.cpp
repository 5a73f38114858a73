// qbinstaller: the installer wizard on the embedded default machine (or the
// machine folder given with --machine DIR), shown in the terminal or, with
// --qt, in a Qt window (ui/FrontEndMain.h for the front end's options).
//   qbinstaller [--machine DIR] [--qt] [--auto] [--script FILE] [--patience SECONDS] [local]
// The words after the options are the wizard's command line ("local": QA
// mode). Exits with the front end's status.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Machine.h"
#include "platform/Network.h"
#include "platform/Utf.h"
#include "ui/FrontEndMain.h"
#include "wizard/QBInstallWizard.h"
#include "wizard/WinMain.h"

int main(int argc, char** argv) {
  auto& machine = platform::Machine::instance();
  const char* folder = nullptr;
  ui::FrontEndChoice choice;
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--machine") == 0 && i + 1 < argc) {
      folder = argv[++i];
    } else if (ui::takeFrontEndOption(argc, argv, i, choice)) {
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
  std::wstring wideCommandLine = platform::fromUtf8(commandLine);
  return ui::runFrontEnd(argc, argv, choice, [&] {
           return wWinMain(GetModuleHandleW(nullptr), nullptr, wideCommandLine.data(), SW_SHOWNORMAL);
         }).status;
}
