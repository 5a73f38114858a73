// The terminal front end as a person uses it: the fixture program in a tmux
// pane, answered with send-keys and read with capture-pane.
#include "TmuxPane.h"

namespace {

using uitest::TmuxPane;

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
