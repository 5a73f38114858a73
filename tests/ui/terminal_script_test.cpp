// The terminal front end under a script and in its automatic mode, against
// the fixture wizard: every page walked, the input reaching the pages, the
// screens drawn, and a wrong or timed-out command ending the run.
#include <unistd.h>

#include <sstream>

#include "FrontEndTest.h"
#include "ui/TerminalCommand.h"
#include "ui/ProgramThread.h"
#include "ui/TerminalFrontEnd.h"

namespace {

using namespace std::chrono_literals;

// Each wizard test hands a whole script, or none, to the terminal front end, which runs on the
// test's own thread while the fixture wizard runs on a ProgramThread. What the run leaves behind
// is gathered in one Played: the front end's status, the wizard's result, its choices and the text
// drawn. Status and result are checked apart, because a script can play to its end without a fault
// and still leave the wizard cancelled. Both start at -1, so a run that never got a value cannot
// pass for 0 or 1. The last test needs no wizard and puts single lines through parseCommand.
struct Played {
  int status = -1;
  int result = -1;  // the wizard's
  fixture::Choices choices;
  std::string output;
};

class TerminalScript : public uitest::FrontEndTest {
 protected:
  // Plays `script` (or the automatic mode) on the fixture wizard.
  Played play(const std::string& script, ui::TerminalOptions options = {}) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    // The script is written in full before anything reads the pipe, so it has to fit the pipe's
    // buffer; a longer one would block here.
    EXPECT_EQ(write(ends[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    // With the write end closed, the front end meets the end of the input after the last command
    // instead of waiting for more.
    close(ends[1]);
    // Declared outside the block below because the program's body holds it by reference: the
    // ProgramThread is joined at the end of that block, and only then are the choices read.
    fixture::FixtureWizard wizard;
    std::ostringstream output;
    Played run;
    {
      ui::ProgramThread program([&] { return wizard.run(); });
      run.status = ui::TerminalFrontEnd(ends[0], output, options).run(program);
      // A zero time-out only fetches the result; -1 stays when the body has not returned by now.
      run.result = program.waitForEnd(0ms).value_or(-1);
    }
    close(ends[0]);
    run.choices = wizard.choices();
    run.output = output.str();
    return run;
  }
};

TEST_F(TerminalScript, AScriptWalksEveryPageAndItsInputReachesThePages) {
  const Played run = play(
      "wait page 1\n"
      "next\n"
      "wait page Licence agreement\n"
      "click \"I accept the agreement\"\n"
      "wait text (*) I accept\n"
      "next\n"
      "wait page 3\n"
      "# the second drive, no back-up, another owner\n"
      "select 1007 2\n"
      "click 1005\n"
      "type 1006 Alice Liddell\n"
      "wait text | Alice Liddell\n"
      "next\n"
      "wait text Start setting up the drive now?\n"
      "answer yes\n"
      "wait page 5\n"
      "wait text Drive F: set up for Alice Liddell.\n"
      "finish\n");
  EXPECT_EQ(run.status, 0) << run.output;
  // The wizard returns 1 when it was finished and 0 when it was cancelled.
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.choices.owner, L"Alice Liddell");
  // Back-up starts out ticked, as the automatic run below shows, so the single click on 1005
  // clears it.
  EXPECT_FALSE(run.choices.backUp);
  // Script items count from 1 and the wizard's drives from 0, so "select 1007 2" gives drive 1.
  EXPECT_EQ(run.choices.drive, 1);
  // A script's screens are written one after another, so texts from different pages can all be
  // found in the one output; their order is not checked here.
  for (const char* shown : {"== Fixture Setup ==", "Welcome to the Fixture Setup", "Licence agreement\n  Read the terms",
                            "  1002  (*) I accept the agreement", "> 2. F: KAV drive", "  1006  | Alice Liddell",
                            "    20  (?)", "[Yes]  [No]", "[Next >] (disabled)", "  (busy)", "%", "[Finish]",
                            "> answer yes"})
    EXPECT_NE(run.output.find(shown), std::string::npos) << shown << "\n" << run.output;
}

// Answering no must lead back to page 2, which the wait proves before cancel is tried again. The
// answers "no" and "Yes" also show that a button's label matches whatever its case. A cancelled
// wizard is no failure of the script, hence status 0 with result 0.
TEST_F(TerminalScript, CancelIsAskedAndAnsweredInAMessageBox) {
  const Played run = play(
      "next\n"
      "cancel\n"
      "answer no\n"
      "wait page 2\n"
      "cancel\n"
      "wait text Do you want to quit\n"
      "answer Yes\n");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.choices.drive, -1);  // never left the options page
}

TEST_F(TerminalScript, AWrongOrTimedOutCommandEndsTheScriptAndTheProgram) {
  struct Case {
    const char* script;
    const char* told;
  };
  const Case cases[] = {
      {"wait page 1\njump\nnext\n", "! line 2: unknown command \"jump\""},
      {"next\nwait page 2\nnext\n", "! line 3: timed out waiting for Next"},  // until the licence is accepted
      {"click 4242\n", "! line 1: timed out waiting for 4242"},
      {"wait page 1\nselect 1007 1\n", "! line 2: timed out waiting for item 1 of 1007"},
      {"answer\n", "! line 1: answer: the button is missing"},
  };
  for (const auto& c : cases) {
    ui::TerminalOptions options;
    // Three of the cases wait out their patience in full, which at the default 30 seconds would
    // take a minute and a half.
    options.patience = 500ms;
    const Played run = play(c.script, options);
    EXPECT_EQ(run.status, 1) << c.script;
    EXPECT_EQ(run.result, 0) << c.script;  // asked to quit
    EXPECT_NE(run.output.find(c.told), std::string::npos) << c.script << "\n" << run.output;
    // GoogleTest sets the fixture up once per test, so each case gets its fresh state by hand.
    // TearDown comes first, and the SetUp after the last case pairs with the TearDown that
    // GoogleTest runs itself.
    TearDown();
    SetUp();
  }
}

TEST_F(TerminalScript, TheAutomaticModeTakesTheDefaultsToTheEnd) {
  ui::TerminalOptions options;
  options.automatic = true;
  // The automatic mode does not read its input, so the script can be empty.
  const Played run = play("", options);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.choices.owner, L"Owner");
  EXPECT_TRUE(run.choices.backUp);
  EXPECT_EQ(run.choices.drive, 0);
  const std::vector<std::string> moves = {"> click Next >", "> click I accept the agreement", "> click Next >",
                                          "> click Next >", "> enter on \"Fixture Setup\"", "> click Finish"};
  std::size_t at = 0;
  for (const auto& move : moves) {
    // Searching on from the last find checks the order too, and makes the three "> click Next >"
    // entries match three separate moves.
    at = run.output.find(move, at);
    // This has to stop the test: one more than npos is 0, and the next search would start again
    // from the top.
    ASSERT_NE(at, std::string::npos) << move << "\n" << run.output;
    ++at;
  }
}

TEST(TerminalCommands, LinesParseIntoCommandsOrSayWhatIsWrong) {
  using Verb = ui::Command::Verb;
  // When `error` is set, the verb, target and argument of a case are placeholders that the loop
  // does not compare.
  struct Case {
    const char* line;
    Verb verb;
    const wchar_t* target;
    const wchar_t* argument;
    const char* error;  // null: parses
  };
  const Case cases[] = {
      {"  next  ", Verb::Next, L"", L"", nullptr},
      {"click \"I accept\"", Verb::Click, L"I accept", L"", nullptr},
      {"click 0x3024", Verb::Click, L"0x3024", L"", nullptr},
      {"type 1006   two  words ", Verb::Type, L"1006", L"two  words", nullptr},
      {"type 1006", Verb::Type, L"1006", L"", nullptr},  // empties the edit
      {"select \"Drive list\" \"F: KAV\"", Verb::Select, L"Drive list", L"F: KAV", nullptr},
      {"answer yes", Verb::Answer, L"yes", L"", nullptr},
      {"wait page Options", Verb::WaitPage, L"", L"Options", nullptr},
      {"wait text Größe 5%", Verb::WaitText, L"", L"Größe 5%", nullptr},
      {"quit", Verb::Quit, L"", L"", nullptr},
      {"next please", Verb::Next, L"", L"", "next takes nothing more"},
      {"select 1007", Verb::Select, L"", L"", "select: the item is missing"},
      {"wait", Verb::Quit, L"", L"", "wait: say page or text"},
      {"wait page", Verb::Quit, L"", L"", "wait: the page is missing"},
      {"fly", Verb::Quit, L"", L"", "unknown command \"fly\""},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto command = ui::parseCommand(c.line, error);
    if (c.error) {
      EXPECT_FALSE(command) << c.line;
      // rfind from position 0 tests for a prefix, so a message may say more after the expected
      // words.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.line << ": " << error;
      continue;
    }
    ASSERT_TRUE(command) << c.line << ": " << error;
    EXPECT_EQ(command->verb, c.verb) << c.line;
    EXPECT_EQ(command->target, c.target) << c.line;
    EXPECT_EQ(command->argument, c.argument) << c.line;
  }
  // A fresh string, since an empty `error` is what tells a line without a command from a wrong
  // one.
  std::string error;
  EXPECT_FALSE(ui::parseCommand("# a comment", error));
  EXPECT_FALSE(ui::parseCommand("", error));
  EXPECT_TRUE(error.empty());
}

}  // namespace
