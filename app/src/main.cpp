// qbinstaller: starts the machine (the embedded default, or the machine
// folder given with --machine DIR) and prints its profile.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Machine.h"

int main(int argc, char** argv) {
  auto& machine = platform::Machine::instance();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--machine") == 0 && i + 1 < argc) {
      if (!machine.load(argv[++i])) {
        std::fprintf(stderr, "qbinstaller: cannot use machine folder %s\n", argv[i]);
        return 1;
      }
    }
  }
  const std::wstring text = machine.profile().describe();
  std::fputs(std::string(text.begin(), text.end()).c_str(), stdout);
  return 0;
}
