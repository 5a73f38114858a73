// The installer program driven by hand at a terminal: the real program in a
// tmux pane, each page read from the pane and answered with typed lines as
// a person answers them, the summary read from the pane at the end.
#include <filesystem>
#include <sstream>
#include <string>

#include "DriveSetUp.h"
#include "TmuxPane.h"
#include "platform/Utf.h"
#include "windows.h"
#include "wizard/resource.h"

namespace {

namespace fs = std::filesystem;
using uitest::TmuxPane;

// The string in `language`, in UTF-8 as the pane shows it.
std::string own(UINT id, LANGID language) {
  const LCID before = GetThreadLocale();
  SetThreadLocale(language);
  WCHAR text[1024] = {};
  LoadStringW(nullptr, id, text, 1024);
  SetThreadLocale(before);
  return platform::toUtf8(text);
}

std::string idColumn(int id) {
  std::string column = std::to_string(id);
  return std::string(6 - column.size(), ' ') + column + "  ";
}

// The rows of `screen` from the one that starts with `first` up to the one
// that starts with `last`, both left out.
std::string rowsBetween(const std::string& screen, const std::string& first, const std::string& last) {
  std::istringstream rows(screen);
  std::string row, between;
  bool inside = false;
  while (std::getline(rows, row)) {
    if (row.rfind(last, 0) == 0) break;
    if (inside) between += row + "\n";
    if (row.rfind(first, 0) == 0) inside = true;
  }
  return between;
}

class ProgramByHand : public testing::Test {
 protected:
  void SetUp() override {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    m_work = fs::path(QB_UI_BINARY_DIR) / ("program-by-hand-" + std::string(test->name()));
    fs::remove_all(m_work);
    fs::create_directories(m_work);
  }
  void TearDown() override { fs::remove_all(m_work); }

  // The whole install typed by hand in a pane of `columns`, in `language`;
  // the pane's screen at the end, its wrapped rows joined.
  std::string installByHand(LANGID language, int columns) {
    const std::string options = language == 1033 ? "" : " --language " + std::to_string(language);
    EXPECT_TRUE(m_pane.start("env -u DISPLAY \"" QB_PROGRAM "\"" + options + " --log \"" +
                                 (m_work / "run.log").string() + "\"",
                             columns, 50));
    // The welcome page once the caption is the language's: the wizard opens
    // in English, and reopens in the drive's language when it sees the drive.
    m_pane.waitFor("== " + own(IDS_TITLE, language) + " ==");
    m_pane.waitFor(idColumn(1000));
    m_pane.keys("next");

    // The licence starts declined; its text stays in its column, however
    // the pane's width breaks it.
    const std::string licence = m_pane.waitFor(idColumn(IDC_ACCEPT) + "( ) ");
    const std::string text = rowsBetween(licence, idColumn(201), idColumn(IDC_ACCEPT));
    EXPECT_GT(text.size(), 0u) << licence;
    std::istringstream rows(text);
    std::string outside;
    for (std::string row; std::getline(rows, row) && outside.empty();)
      if (row.rfind("        |", 0) != 0) outside = row;
    EXPECT_EQ(outside, "") << "a row out of the licence's column in:\n" << licence;
    m_pane.keys("click " + std::to_string(IDC_ACCEPT));
    m_pane.waitFor(idColumn(IDC_ACCEPT) + "(*) ");
    m_pane.keys("next");
    m_pane.waitFor(own(IDS_BACKUP_TITLE, language));
    m_pane.keys("next");
    m_pane.waitFor(own(IDS_CONFIRM_TITLE, language));
    m_pane.keys("next");

    // Half a word typed while the progress page redraws is still at the
    // prompt when the finish page shows, and the rest completes it.
    m_pane.waitFor(own(IDS_PROGRESS_TITLE, language));
    m_pane.type("fin");
    const std::string finish = m_pane.waitFor(idColumn(1000));
    EXPECT_NE(("\n" + finish).find("\n> fin"), std::string::npos) << finish;
    m_pane.keys("ish");
    m_pane.waitFor("exit status");
    return m_pane.joined();
  }

  // A whole line of the joined screen.
  static void expectLine(const std::string& screen, const std::string& line) {
    EXPECT_NE(("\n" + screen + "\n").find("\n" + line + "\n"), std::string::npos) << line << " in:\n" << screen;
  }

  void expectGoodSummary(const std::string& screen) {
    expectLine(screen, "wizard: finished");
    expectLine(screen, "cd: same (" + std::to_string(fs::file_size(fs::path(QB_PROGRAM).parent_path() /
                                                                   "pellor-autorun.iso")) +
                           " bytes)");
    // The user's files, non-ASCII names among them, whole across the rows.
    for (const auto& file : program::userFiles()) expectLine(screen, "file same: " + file.path);
    expectLine(screen, "files: 5 same, 0 changed, 0 missing");
    expectLine(screen, "log: " + (m_work / "run.log").string());
    expectLine(screen, "result: ok");
    expectLine(screen, "exit status 0");
  }

  fs::path m_work;
  TmuxPane m_pane;
};

TEST_F(ProgramByHand, APersonInstallsInEnglish) {
  const std::string screen = installByHand(1033, 100);
  expectGoodSummary(screen);
}

TEST_F(ProgramByHand, APersonInstallsInJapaneseInANarrowPane) {
  const std::string screen = installByHand(1041, 60);
  expectGoodSummary(screen);
}

}  // namespace
