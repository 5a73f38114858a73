// The installer program as the README's first command and CI run it: a
// separate process on the embedded machine (or a machine folder), driven by
// the terminal front end without a terminal or a display, judged by its
// summary and exit code, and its drives' files checked with outside tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "DriveSetUp.h"
#include "LunFileTools.h"
#include "platform/Utf.h"
#include "windows.h"
#include "wizard/resource.h"

namespace {

namespace fs = std::filesystem;
using apptest::quoted;
using apptest::ToolRun;

// A folder of the test's own in the build tree, removed afterwards.
struct WorkFolder {
  WorkFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path = fs::path(QB_UI_BINARY_DIR) / ("program-run-" + std::string(test->name()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~WorkFolder() { fs::remove_all(path); }
  fs::path path;
};

ToolRun program(const std::string& arguments) {
  return apptest::run("env -u DISPLAY -u WAYLAND_DISPLAY " + quoted(QB_PROGRAM) + " " + arguments + " < /dev/null");
}

fs::path imageFile() { return fs::path(QB_PROGRAM).parent_path() / "pellor-autorun.iso"; }

bool hasLine(const std::string& output, const std::string& line) {
  return ("\n" + output + "\n").find("\n" + line + "\n") != std::string::npos;
}

// The summary of a good run on a drive with the user's files.
void expectGoodSummary(const ToolRun& run) {
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(hasLine(run.output, "wizard: finished"));
  EXPECT_TRUE(hasLine(run.output, "cd: same (" + std::to_string(fs::file_size(imageFile())) + " bytes)"));
  for (const auto& file : program::userFiles()) EXPECT_TRUE(hasLine(run.output, "file same: " + file.path));
  EXPECT_TRUE(hasLine(run.output, "files: 5 same, 0 changed, 0 missing"));
  EXPECT_TRUE(hasLine(run.output, "result: ok"));
}

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ProgramRun, TheAutomaticRunInstallsOnTheEmbeddedMachineAndSumsUp) {
  WorkFolder work;
  const fs::path log = work.path / "run.log";
  const ToolRun run = program("--auto --log " + quoted(log));
  expectGoodSummary(run);
  // The progress display on the way.
  EXPECT_TRUE(std::regex_search(run.output, std::regex(R"(\[[#.]{30}\] +[0-9]+%)"))) << run.output;
  EXPECT_TRUE(hasLine(run.output, "log: " + fs::absolute(log).string()));
  EXPECT_NE(fileText(log).find("Exit _tWinMain"), std::string::npos) << "the application log, plain";
}

TEST(ProgramRun, AWizardLeftBeforeTheInstallFailsTheRun) {
  WorkFolder work;
  std::ofstream(work.path / "cancel.txt") << "cancel\nclick Yes\n";
  const ToolRun run =
      program("--log " + quoted(work.path / "run.log") + " --script " + quoted(work.path / "cancel.txt"));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(hasLine(run.output, "wizard: not finished (last page 1)")) << run.output;
  EXPECT_TRUE(hasLine(run.output, "cd: different")) << "the older image is still there";
  EXPECT_TRUE(hasLine(run.output, "files: 5 same, 0 changed, 0 missing"));
  EXPECT_TRUE(hasLine(run.output, "result: failed (the wizard did not finish; the CD domain differs from the image)"));
}

TEST(ProgramRun, AMachineFolderKeepsItsInstalledDriveForTheNextRun) {
  WorkFolder work;
  const fs::path machine = work.path / "machine";
  fs::create_directories(machine);
  std::ofstream(machine / "drives.ini")
      << "; the drive of this machine\n[stick]\nfirmware=2.10\nserial=Q5P0000000000777\n";
  expectGoodSummary(program("--auto --machine " + quoted(machine)));

  // The drive's LUN files as the install left them, read by outside tools.
  const std::string size = std::to_string(fs::file_size(imageFile()));
  const ToolRun cd =
      apptest::run("cmp -n " + size + " " + quoted(machine / "stick" / "lun1.img") + " " + quoted(imageFile()));
  EXPECT_EQ(cd.status, 0) << cd.output;
  apptest::readVolume(machine / "stick" / "lun0.img", work.path / "volume.img", work.path / "files");
  for (const auto& file : program::userFiles()) {
    std::string path = file.path;
    std::replace(path.begin(), path.end(), '\\', '/');
    EXPECT_EQ(fileText(work.path / "files" / fs::u8path(path)), file.content) << path;
  }

  // The second run loads that drive (a fresh one would hold the older image).
  const ToolRun again = program("--auto --machine " + quoted(machine));
  expectGoodSummary(again);
  EXPECT_TRUE(hasLine(again.output, "log: " + (machine / "drives" / "C" / "Documents and Settings" / "User" /
                                               "Application Data" / "Q5" / "temp" / "log_qbinstaller.txt")
                                                  .string()))
      << again.output;
}

TEST(ProgramRun, AMachineFolderWithoutDrivesPlugsNothing) {
  WorkFolder work;
  std::ofstream(work.path / "quit.txt") << "wait text Please insert a Q5 smart drive\nquit\n";
  const ToolRun run =
      program("--machine " + quoted(work.path / "machine") + " --script " + quoted(work.path / "quit.txt"));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(hasLine(run.output, "cd: none"));
  EXPECT_TRUE(hasLine(run.output, "files: 0 same, 0 changed, 0 missing"));
}

TEST(ProgramRun, ABadCommandLineOrDescriptionIsRefused) {
  WorkFolder work;
  EXPECT_EQ(program("--language 0").status, 2);
  EXPECT_EQ(program("--qa-language 70000").status, 2);
  EXPECT_EQ(program("--no-such-option").status, 2);
  fs::create_directories(work.path / "machine");
  std::ofstream(work.path / "machine" / "drives.ini") << "[stick]\ncolour=blue\n";
  const ToolRun run = program("--auto --machine " + quoted(work.path / "machine"));
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("drives.ini:2: refused: colour=blue"), std::string::npos) << run.output;
}

// ---- The seven languages -----------------------------------------------------

struct LanguageRun {
  const char* name;
  LANGID language;
  // From "qa.ini" "LANGID" in QA mode (the sheet reopens in it), else from the
  // drive's "QB App"/"Language".
  bool fromQaFile = false;
};
void PrintTo(const LanguageRun& run, std::ostream* out) { *out << run.name; }

class ProgramLanguages : public testing::TestWithParam<LanguageRun> {
 protected:
  // The string as the case's language has it, in UTF-8 as the terminal shows it.
  std::string own(UINT id) const {
    const LCID before = GetThreadLocale();
    SetThreadLocale(GetParam().language);
    WCHAR text[1024] = {};
    LoadStringW(nullptr, id, text, 1024);
    SetThreadLocale(before);
    return platform::toUtf8(text);
  }
};

TEST_P(ProgramLanguages, AScriptedInstallShowsTheLanguagesPagesAndSumsUp) {
  WorkFolder work;
  // Each page waited for by a text of its own in the language; a command that
  // fails ends the run, and so fails its summary.
  std::ofstream(work.path / "install.txt") << "wait text " << own(IDS_READY) << "\n"
                                           << "next\n"
                                           << "click " << IDC_ACCEPT << "\n"
                                           << "next\n"
                                           << "wait page " << own(IDS_BACKUP_TITLE) << "\n"
                                           << "next\n"
                                           << "wait page " << own(IDS_CONFIRM_TITLE) << "\n"
                                           << "next\n"
                                           << "wait page 7\n"
                                           << "finish\n";
  const std::string language = (GetParam().fromQaFile ? "--qa-language " : "--language ") +
                               std::to_string(GetParam().language);
  const ToolRun run = program(language + " --log " + quoted(work.path / "run.log") + " --script " +
                              quoted(work.path / "install.txt"));
  expectGoodSummary(run);
  EXPECT_NE(run.output.find(own(IDS_TITLE)), std::string::npos) << "the caption in the language";
}

INSTANTIATE_TEST_SUITE_P(SevenLanguages, ProgramLanguages,
                         testing::Values(LanguageRun{"German", 1031}, LanguageRun{"English", 1033},
                                         LanguageRun{"French", 1036}, LanguageRun{"Italian", 1040},
                                         LanguageRun{"Japanese", 1041}, LanguageRun{"Chinese", 2052},
                                         LanguageRun{"Spanish", 1034}, LanguageRun{"GermanFromQaFile", 1031, true}),
                         [](const testing::TestParamInfo<LanguageRun>& info) { return std::string(info.param.name); });

}  // namespace
