// The program's own parts in the test's process: the machine folder's drive
// description, and the summary's compares on the embedded drive as the
// machine's set-up leaves it (formatted, the user's files, a language entry).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "DriveSetUp.h"
#include "MachineDrives.h"
#include "RunSummary.h"
#include "platform/Machine.h"
#include "platform/Utf.h"
#include "platform/WindowManager.h"
#include "windows.h"

namespace {

namespace fs = std::filesystem;
using program::DriveEntry;
using Verdict = program::RunSummary::FileVerdict;

// Tests the program's parts by calling them directly, with no installer process. The description
// tests write text to a real file and check the entries or the error that readDriveEntries gives
// for it. The embedded drive's test takes a snapshot, alters files through Win32 calls, takes a
// second snapshot and checks the verdicts and the printed summary. The last test needs no drive:
// it fills in a RunSummary by hand to show which single fact fails a run.
struct DescriptionFile {
  explicit DescriptionFile(const std::string& text) {
    // The process id keeps test processes that run at once apart. Within one process each instance
    // gets the same path, so only one may live at a time: a second would overwrite the first's
    // text.
    path = fs::path(QB_UI_BINARY_DIR) / ("drives-" + std::to_string(::getpid()) + ".ini");
    // The unnamed stream closes at the end of this statement, so the text is on disk before a test
    // reads the file.
    std::ofstream(path) << text;
  }
  ~DescriptionFile() { fs::remove(path); }
  fs::path path;
};

TEST(MachineDriveDescription, SectionsGiveDrivesWithDefaultsForWhatTheyOmit) {
  DescriptionFile file(
      "# two drives\n[first]\nserial = Q5P0000000000001 ; comment\ncd=16\n\n[second-2]\nfirmware=2.18\n"
      "removable=128\n");
  std::vector<DriveEntry> entries;
  std::string error;
  ASSERT_TRUE(program::readDriveEntries(file.path, entries, error)) << error;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "first");
  EXPECT_EQ(entries[0].serial, "Q5P0000000000001");
  EXPECT_EQ(entries[0].cdMiB, 16u);
  // The first section gives no firmware, so this is the default. Its serial above also shows that
  // the spaces around the equals sign and the comment after the semicolon are dropped.
  EXPECT_EQ(entries[0].firmware, "2.10");
  EXPECT_EQ(entries[1].firmware, "2.18");
  EXPECT_EQ(entries[1].removableMiB, 128u);
  EXPECT_EQ(entries[1].serial, DriveEntry{}.serial);
}

TEST(MachineDriveDescription, RefusesWhatBreaksItsRules) {
  std::string nine;
  // The names d0 to d8 are all different, so the number of drives is at fault here and not a
  // repeated section.
  for (int i = 0; i < 9; ++i) nine += "[d" + std::to_string(i) + "]\n";
  const std::pair<std::string, std::string> cases[] = {
      {"unknown key", "[a]\ncolour=blue\n"},
      {"key given twice", "[a]\ncd=8\ncd=9\n"},
      {"section twice", "[a]\n[a]\n"},
      {"bad section name", "[a b]\n"},
      {"key before a section", "cd=8\n[a]\n"},
      {"no equals sign", "[a]\ncd\n"},
      {"size 0", "[a]\ncd=0\n"},
      {"size above 4096 MiB", "[a]\nremovable=4097\n"},
      {"size not a number", "[a]\nremovable=64M\n"},
      {"serial of 17", "[a]\nserial=Q5P00000000000001\n"},
      {"firmware not printable", "[a]\nfirmware=2.1\x01\n"},
      {"nine drives", nine},
      {"long line", "[a]\nserial=" + std::string(2000, 'x') + "\n"},
  };
  for (const auto& [what, text] : cases) {
    DescriptionFile file(text);
    std::vector<DriveEntry> entries;
    std::string error;
    EXPECT_FALSE(program::readDriveEntries(file.path, entries, error)) << what;
    // The error must name the file with a colon after it. The rest of the message differs by case
    // and is left unchecked.
    EXPECT_NE(error.find(file.path.string() + ":"), std::string::npos) << what << ": " << error;
  }
}

class EmbeddedDrive : public ::testing::Test {
 protected:
  // The window manager and the machine are shared by the whole process, so state from an earlier
  // test would otherwise reach this one. The clock's scale is set last, after the machine's reset.
  void SetUp() override {
    platform::WindowManager::instance().reset();
    platform::Machine::instance().reset();
    platform::Machine::instance().clock().setScale(10.0);
  }
  void TearDown() override {
    // The drives go before the window manager is reset. Left to the fixture's destructor, they
    // would outlive that reset, since it runs after TearDown.
    m_drives.reset();
    platform::WindowManager::instance().reset();
  }
  // Optional because the test body creates the drives, after SetUp has reset the machine; a plain
  // member would be built before SetUp.
  std::optional<program::MachineDrives> m_drives;
};

TEST_F(EmbeddedDrive, SummaryTellsSameChangedAndMissingFilesAndTheCd) {
  const std::string older(300000, 'o');
  m_drives.emplace(program::MachineDrives::embedded(older));
  std::string error;
  ASSERT_TRUE(program::setUpDrives(*m_drives, 1031, error)) << error;

  const program::FileSnapshot before = program::takeSnapshot(*m_drives);
  ASSERT_EQ(before.files.size(), program::userFiles().size());
  for (const auto& file : program::userFiles()) {
    const auto found = before.files.find(file.path);
    ASSERT_NE(found, before.files.end()) << file.path;
    EXPECT_EQ(found->second.bytes, file.content) << file.path;
    EXPECT_EQ(found->second.attributes, file.readOnly ? DWORD{FILE_ATTRIBUTE_READONLY} : 0u) << file.path;
  }
  EXPECT_EQ(program::compareCd(*m_drives, older), program::CdVerdict::Same);
  // The other image has the same 300000 bytes in length, so a compare of sizes alone would not
  // pass.
  EXPECT_EQ(program::compareCd(*m_drives, std::string(300000, 'n')), program::CdVerdict::Different);

  // What a faulty install could do to the user's files.
  const std::wstring root = std::wstring(1, m_drives->slots()[0].plug->letter(0)) + L":\\";
  // CREATE_ALWAYS empties the existing file first, so notes.txt ends up holding just "other". The
  // share mode of 0 shuts out other opens, so the handle is closed before the next snapshot.
  const HANDLE notes = CreateFileW((root + L"notes.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(notes, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(notes, "other", 5, &written, nullptr);
  CloseHandle(notes);
  // Only the attribute changes here, not the content, and the file is still expected as changed: a
  // lost read-only flag counts as a difference.
  ASSERT_TRUE(SetFileAttributesW((root + L"Documents\\read-only contract.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(DeleteFileW((root + L"empty.dat").c_str()));

  program::RunSummary summary;
  // The wizard and CD results are set as good by hand, so the files are the one reason left for
  // the failure printed below.
  summary.finished = true;
  summary.cd = program::CdVerdict::Same;
  summary.imageBytes = older.size();
  summary.compareFiles(before, program::takeSnapshot(*m_drives));
  const std::map<std::string, Verdict> expected = {
      {"notes.txt", Verdict::Changed},
      {"Documents\\read-only contract.txt", Verdict::Changed},
      {"empty.dat", Verdict::Missing},
      {"Documents\\Reports\\2026\\Quarterly summary of the regional offices, final reviewed version.txt",
       Verdict::Same},
      {"Fotos\\Grüße aus München\\Straße ñ 日本.txt", Verdict::Same},
  };
  // A map sorts by path, so the order in which compareFiles lists the files does not matter, while
  // a file too many or too few still fails the compare.
  const std::map<std::string, Verdict> verdicts(summary.files.begin(), summary.files.end());
  EXPECT_EQ(verdicts, expected);
  EXPECT_EQ(summary.exitCode(), 1);
  std::ostringstream printed;
  summary.print(printed);
  const std::string text = printed.str();
  for (const char* line :
       {"wizard: finished\n", "cd: same (300000 bytes)\n", "file changed: notes.txt\n", "file missing: empty.dat\n",
        "files: 2 same, 2 changed, 1 missing\n", "log: none\n", "result: failed (user files differ)\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

TEST(RunVerdict, OnlyAFinishedWizardWithBothComparesEqualIsGood) {
  program::RunSummary good;
  good.finished = true;
  good.cd = program::CdVerdict::Same;
  // filesComplete keeps its default, so the exit code of 0 also shows that the default counts as
  // complete.
  good.files = {{"a", Verdict::Same}};
  EXPECT_EQ(good.exitCode(), 0);
  auto unfinished = good;
  unfinished.finished = false;
  auto otherCd = good;
  otherCd.cd = program::CdVerdict::Different;
  auto noCd = good;
  noCd.cd = program::CdVerdict::None;
  auto tooLarge = good;
  tooLarge.filesComplete = false;
  const std::pair<program::RunSummary, std::string> cases[] = {
      {unfinished, "the wizard did not finish"},
      {otherCd, "the CD domain differs from the image"},
      {noCd, "no CD domain"},
      {tooLarge, "user files too large to compare"},
  };
  for (const auto& [summary, reason] : cases) {
    EXPECT_EQ(summary.exitCode(), 1) << reason;
    // Each case alters one field of the good summary, and comparing the whole vector proves that
    // this gives its own reason and no second one.
    EXPECT_EQ(summary.failures(), std::vector<std::string>{reason});
  }
}

}  // namespace
