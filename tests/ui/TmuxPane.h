// A program in a tmux pane, used as a person uses a terminal: lines typed
// with send-keys, the screen read with capture-pane. The server is one of
// our own (its socket in a folder of its own), killed at the end and its
// folder removed. tmux runs in UTF-8 (-u), so the pane draws any text.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

namespace uitest {

class TmuxPane {
 public:
  TmuxPane() {
    char folder[] = "/tmp/qb-ui-tmux-XXXXXX";
    if (mkdtemp(folder)) m_folder = folder;
  }
  ~TmuxPane() {
    if (m_folder.empty()) return;
    tmux("kill-server");
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // `command` (a shell command line without single quotes) in a pane of
  // `columns` x `rows`; the pane stays after it ended, so its last words
  // can be read.
  bool start(const std::string& command, int columns = 100, int rows = 45) {
    return !m_folder.empty() && tmux("-f /dev/null new-session -d -s wizard -x " + std::to_string(columns) +
                                     " -y " + std::to_string(rows) + " 'LANG=C.UTF-8 " + command +
                                     "; echo \"exit status $?\"; sleep 600'")
                                        .second == 0;
  }
  // Typed as a person types (no Enter).
  void type(const std::string& text) { tmux("send-keys -t wizard -l '" + text + "'"); }
  // A key by its tmux name: Enter, BSpace, C-u ...
  void press(const std::string& key) { tmux("send-keys -t wizard " + key); }
  // A line typed, then Enter.
  void keys(const std::string& line) {
    type(line);
    press("Enter");
  }
  // The screen as it shows, each row a line (wrapped rows not joined).
  std::string screen() { return tmux("capture-pane -p -t wizard").first; }
  // The screen with the rows the terminal wrapped joined into their lines.
  std::string joined() { return tmux("capture-pane -p -J -t wizard").first; }

  // The screen once it shows `text` (within 60 s); the screen as it is
  // otherwise, and the test fails.
  std::string waitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string shown;
    while (std::chrono::steady_clock::now() < deadline) {
      shown = screen();
      if (shown.find(text) != std::string::npos) return shown;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // tmux tells of no screen change
    }
    ADD_FAILURE() << "no \"" << text << "\" on the screen:\n" << shown;
    return shown;
  }

 private:
  std::pair<std::string, int> tmux(const std::string& arguments) {
    const std::string command =
        "TERM=xterm tmux -u -S " + (m_folder / "socket").string() + " " + arguments + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {"", -1};
    std::string output;
    char chunk[4096];
    while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, got);
    return {output, pclose(pipe)};
  }

  std::filesystem::path m_folder;
};

}  // namespace uitest
