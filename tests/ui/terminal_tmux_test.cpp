// The terminal front end as a person uses it: the fixture program in a tmux
// pane, answered with send-keys and read with capture-pane.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A tmux server of our own (its own socket in a folder of its own), killed
// at the end and its folder removed.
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

  bool start(const std::string& command) {
    return !m_folder.empty() && tmux("-f /dev/null new-session -d -s wizard -x 100 -y 45 \"" + command + "; sleep 600\"").second == 0;
  }
  // Typed as a person types a line, then Enter.
  void keys(const std::string& line) {
    tmux("send-keys -t wizard -l '" + line + "'");
    tmux("send-keys -t wizard Enter");
  }
  std::string screen() { return tmux("capture-pane -p -t wizard").first; }

  // The pane's screen once it shows `text` (within the patience); the
  // screen as it is otherwise.
  std::string waitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string shown;
    while (std::chrono::steady_clock::now() < deadline) {
      shown = screen();
      if (shown.find(text) != std::string::npos) return shown;
      std::this_thread::sleep_for(50ms);  // tmux tells of no screen change
    }
    ADD_FAILURE() << "no \"" << text << "\" on the screen:\n" << shown;
    return shown;
  }

 private:
  std::pair<std::string, int> tmux(const std::string& arguments) {
    const std::string command = "TERM=xterm tmux -S " + (m_folder / "socket").string() + " " + arguments + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {"", -1};
    std::string output;
    char chunk[4096];
    while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, got);
    return {output, pclose(pipe)};
  }

  std::filesystem::path m_folder;
};

TEST(TerminalInTmux, APersonAnswersTheWizardAtTheTerminal) {
  TmuxPane pane;
  ASSERT_TRUE(pane.start(QB_UI_FIXTURE));
  pane.waitFor("Welcome to the Fixture Setup");
  EXPECT_NE(pane.screen().find("[< Back] (disabled)  [Next >]  [Cancel]"), std::string::npos);
  pane.keys("next");
  pane.waitFor("( ) I accept the agreement");
  pane.keys("jump");
  pane.waitFor("! unknown command \"jump\"");  // told, and the wizard goes on
  pane.keys("click 1002");
  pane.waitFor("(*) I accept the agreement");
  pane.keys("next");
  pane.waitFor("Choose how the drive is set up.");
  pane.keys("type 1006 Ada");
  pane.waitFor("| Ada");
  pane.keys("next");
  const std::string box = pane.waitFor("Start setting up the drive now?");
  EXPECT_NE(box.find("[Yes]  [No]"), std::string::npos) << box;
  pane.keys("answer yes");
  pane.waitFor("Drive E: set up for Ada.");
  pane.keys("finish");
  pane.waitFor("wizard ended: 1");
}

}  // namespace
