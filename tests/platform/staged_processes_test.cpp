// Programs and paths on simulated volumes: an image run from a host copy,
// a host program's changes to a FAT volume written back through its file
// system, and the archiver unpacking an ISO onto one; fsck.fat, mtools,
// xorriso and diff -r are the referees.
#include <cstdlib>

#include "disk_image.h"
#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "platform/ProcessTable.h"
#include "process_exit.h"
#include "windows.h"

namespace {

using processtest::finish;

using namespace disktest;

const Format kVolume = {"Fat16", 16, 16384, "", false};

class StagedProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the six X characters in place with the name it
    // has made.
    char name[] = "/tmp/qb-staged-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    m_root = name;
    // Staged copies (and the children's machines) go under the test's folder.
    if (const char* tmp = std::getenv("TMPDIR")) m_tmpdir = tmp;
    fs::create_directories(staging());
    // Set before the machine is loaded and a child is started, as children take over the
    // environment of the moment they start.
    setenv("TMPDIR", staging().c_str(), 1);
    ASSERT_TRUE(platform::Machine::instance().load(m_root / "machine"));
    ASSERT_TRUE(CreateDirectoryW(L"C:\\QB", nullptr));
  }
  void TearDown() override {
    // The volumes and the machine are let go before the folder is deleted, since the machine was
    // loaded from m_root / "machine" and the staged copies lie below it too. F: is mounted by one
    // test only, but is unmounted here for all.
    names().unmount(L'E');
    names().unmount(L'F');
    platform::Machine::instance().reset();
    if (m_tmpdir)
      setenv("TMPDIR", m_tmpdir->c_str(), 1);
    else
      unsetenv("TMPDIR");
    fs::remove_all(m_root);
  }

  static platform::FileNamespace& names() { return platform::Machine::instance().files(); }
  fs::path staging() const { return m_root / "tmp"; }
  // What staging left behind: nothing once the processes ended.
  std::vector<std::string> leftOver() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(staging()))
      if (entry.path().filename().string().starts_with("qb-staging-")) left.push_back(entry.path().string());
    return left;
  }

  // A fresh FAT volume at E: holding `tree`, written through the Win32 calls.
  void mountFat(const Tree& tree) {
    m_fat.emplace(kVolume, m_root / "volume.img");
    ASSERT_EQ(m_fat->create(), "");
    m_disk = MemoryDisk::load(m_fat->file());
    ASSERT_TRUE(names().mount(L'E', std::make_shared<platform::VolumeFileSystem>(m_disk), DRIVE_REMOVABLE));
    // CreateFileW makes no parent folders, so a folder's entry has to come before what it holds:
    // gone/ before gone/inner.txt.
    for (const auto& [path, content] : tree) {
      std::wstring windows = L"E:\\" + platform::fromUtf8(path);
      std::replace(windows.begin(), windows.end(), L'/', L'\\');
      if (path.ends_with('/')) {
        windows.pop_back();
        ASSERT_TRUE(CreateDirectoryW(windows.c_str(), nullptr));
        continue;
      }
      const HANDLE file = CreateFileW(windows.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      DWORD written = 0;
      WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
      CloseHandle(file);
    }
  }
  // The FAT volume as the tools see it: fsck.fat -n passes, mcopy's tree.
  Tree fatAsTheToolsSeeIt() {
    // Brings the image file up to the state in memory, which is where the mounted volume writes.
    m_disk->save(m_fat->file());
    const ToolRun checked = m_fat->fsck();
    EXPECT_EQ(checked.status, 0) << checked.output;
    const fs::path out = m_root / "mcopy";
    fs::remove_all(out);
    fs::create_directories(out);
    // The quotes keep the host's shell from expanding the star; mcopy matches it inside the image,
    // so the root's contents land directly in the folder. That folder is left in place, and the
    // archiver test runs diff on it.
    const ToolRun copied = run("mcopy -s -n -m " + m_fat->mtools() + " '::/*' " + shellQuoted(out));
    EXPECT_EQ(copied.status, 0) << copied.output;
    return hostTree(out);
  }

  // Takes the command line by value, because CreateProcessW needs a buffer it may write to, and a
  // literal is not one.
  static PROCESS_INFORMATION start(std::wstring commandLine, bool hidden = false) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (hidden) {
      // wShowWindow is ignored without this flag.
      startup.dwFlags = STARTF_USESHOWWINDOW;
      startup.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION started{};
    // With no application name, the program is found from the first word of the command line, so
    // tests can leave out the extension or the folder.
    EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &started))
        << platform::toUtf8(commandLine) << ": " << GetLastError();
    return started;
  }

  fs::path m_root;
  std::optional<std::string> m_tmpdir;
  std::optional<FatImage> m_fat;
  std::shared_ptr<MemoryDisk> m_disk;
};

TEST_F(StagedProcesses, AnImageOnACdRunsFromAHostCopyUnderItsOwnPath) {
  const fs::path source = m_root / "cd";
  fs::create_directories(source);
  fs::copy_file(QB_STANDIN, source / "Quillbase.exe");
  // Plain text under a program's name, for the start that has to fail with ERROR_BAD_FORMAT below.
  std::ofstream(source / "readme.exe") << "no program";
  const fs::path image = m_root / "cd.iso";
  // -J and -R add the Joliet and Rock Ridge names, which keep long and mixed-case names that plain
  // ISO 9660 would shorten.
  const ToolRun made = run("xorriso -as mkisofs -J -R -V QBCD -o " + shellQuoted(image) + " " + shellQuoted(source));
  ASSERT_EQ(made.status, 0) << made.output;
  // 2048 bytes is the sector size of a CD.
  ASSERT_TRUE(names().mount(L'F', std::make_shared<platform::VolumeFileSystem>(MemoryDisk::load(image, 2048)),
                            DRIVE_CDROM));

  EXPECT_EQ(finish(start(L"F:\\Quillbase.exe --exit 5")), 5u);
  EXPECT_TRUE(leftOver().empty());

  // The machine lists it under its Windows image, not its copy.
  const auto running = start(L"F:\\quillbase");
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameExW(running.hProcess, nullptr, path, MAX_PATH), 0u);
  // The command said F:\quillbase, so the extension was added and the case kept as typed, although
  // the file on the disc is Quillbase.exe.
  EXPECT_STREQ(path, L"F:\\quillbase.exe");
  ASSERT_TRUE(TerminateProcess(running.hProcess, 9));
  EXPECT_EQ(finish(running), 9u);

  // Started by its name alone and its handles closed at once, as the installer
  // starts the launcher: nothing to write back, so nothing waits for it.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION launched{};
  ASSERT_TRUE(CreateProcessW(L"F:\\Quillbase.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &launched));
  CloseHandle(launched.hThread);
  CloseHandle(launched.hProcess);
  // Both handles are closed, so the process is reached again by its id. The wait of 0 ms that
  // times out shows that closing them neither ended the program nor waited for its end.
  const HANDLE reopened = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, launched.dwProcessId);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(WaitForSingleObject(reopened, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(TerminateProcess(reopened, 0));
  // The end is awaited before leftOver() is asked, as the staged copy is in use while the program
  // runs.
  EXPECT_EQ(WaitForSingleObject(reopened, 60000), WAIT_OBJECT_0);
  CloseHandle(reopened);

  PROCESS_INFORMATION none{};
  std::wstring notAProgram = L"F:\\readme.exe";
  EXPECT_FALSE(CreateProcessW(nullptr, notAProgram.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &none));
  EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);
  // Covers the refused start as well: a copy made for readme.exe must not stay behind.
  EXPECT_TRUE(leftOver().empty());
}

TEST_F(StagedProcesses, AHostProgramsChangesReachTheVolumeBeforeItsHandleIsSignalled) {
  auto& programs = platform::Machine::instance().processes();
  // Gives a Windows path to a program of the host, so that the command lines below can start it.
  programs.addProgram(L"C:\\Tools\\cp.exe", "/bin/cp");
  programs.addProgram(L"C:\\Tools\\rm.exe", "/bin/rm");
  programs.addProgram(L"C:\\Tools\\mkdir.exe", "/bin/mkdir");
  // C: is a folder of the host, so a file there has a host path and can be written without the
  // Win32 calls.
  std::ofstream(*names().hostPath(L"C:\\QB\\a.txt")) << "made by a host program";
  std::ofstream(*names().hostPath(L"C:\\QB\\b.txt")) << "replaced";
  mountFat({{"old.txt", "old contents"},
            {"kept.txt", "untouched"},
            {"gone/", ""},
            {"gone/inner.txt", "removed with its folder"},
            {"sub/", ""}});
  struct Case {
    const wchar_t* command;
    DWORD exitCode;
  };
  // The exit codes are checked one by one, the effects on the volume once at the end. finish()
  // gets the exit code before the next command starts, so the commands do not overlap.
  for (const Case& c : {
           Case{L"C:\\Tools\\cp.exe C:\\QB\\a.txt E:\\new.txt", 0},          // a file made
           Case{L"C:\\Tools\\cp.exe C:\\QB\\b.txt E:\\old.txt", 0},          // a file changed
           Case{L"C:\\Tools\\rm.exe -r E:\\gone", 0},                        // a folder removed
           Case{L"C:\\Tools\\mkdir.exe E:\\made \"E:\\made\\deeper\"", 0},   // nested in one staged
           Case{L"C:\\Tools\\cp.exe E:\\kept.txt E:\\sub\\copy.txt", 0},     // from one volume path to another
           Case{L"C:\\Tools\\rm.exe E:\\missing.txt", 1},                    // fails, changes nothing
       })
    EXPECT_EQ(finish(start(c.command)), c.exitCode) << platform::toUtf8(c.command);

  // Its last handle closed while it may still run: the close waits for the write-back.
  const auto early = start(L"C:\\Tools\\cp.exe C:\\QB\\a.txt \"E:\\sub\\early copy.txt\"");
  CloseHandle(early.hThread);
  // The process handle is closed last, so this is the close that has to wait. The query after it
  // does not wait at all and would miss the file if the close came back too soon.
  CloseHandle(early.hProcess);
  EXPECT_NE(GetFileAttributesW(L"E:\\sub\\early copy.txt"), INVALID_FILE_ATTRIBUTES);

  // The tools read the image after all the commands: gone/ and its file are absent, old.txt has
  // the new contents, and the failed rm left no trace.
  EXPECT_EQ(summary(fatAsTheToolsSeeIt()), summary(Tree{{"old.txt", "replaced"},
                                                         {"kept.txt", "untouched"},
                                                         {"new.txt", "made by a host program"},
                                                         {"made/", ""},
                                                         {"made/deeper/", ""},
                                                         {"sub/", ""},
                                                         {"sub/copy.txt", "untouched"},
                                                         {"sub/early copy.txt", "made by a host program"}}));
  EXPECT_TRUE(leftOver().empty());
}

TEST_F(StagedProcesses, TheArchiverUnpacksAnIsoOntoAFatVolume) {
  const fs::path source = m_root / "launcher";
  // Has what an unpacker can lose: an empty folder, nested folders, a name beyond ASCII and sizes
  // off the usual block boundaries, such as 4097 = 4096 + 1.
  writeHostTree(source, {{"LaunchQ5.exe", pattern(300000, 1)},
                         {"autorun.inf", "[autorun]\r\nopen=LaunchQ5.exe\r\n"},
                         {"Quillbase.zip", pattern(3 * 1024 * 1024 + 5, 2)},
                         {"data/", ""},
                         {"data/empty/", ""},
                         {"data/nested/deeper/leaf.bin", pattern(4097, 3)},
                         {"data/Übersicht.txt", "names beyond ASCII"}});
  // The name has a space, so the archiver's command line has to quote it.
  const auto iso = names().hostPath(L"C:\\QB\\launcher image.iso");
  const ToolRun made = run("xorriso -as mkisofs -J -R -V QBCD -o " + shellQuoted(*iso) + " " + shellQuoted(source));
  ASSERT_EQ(made.status, 0) << made.output;
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  // The system directory is among the places CreateProcessW searches for a bare name, which is how
  // the 7z of the command line becomes this program.
  platform::Machine::instance().processes().addProgram(std::wstring(system) + L"\\7z.exe", "/usr/bin/7zz");
  // Starts out empty, so what the tools find on the volume afterwards came from the archiver.
  mountFat({});

  // The command line the installer makes, the archiver found by the search.
  EXPECT_EQ(finish(start(L"7z x -oE:\\ -y  \"C:\\QB\\launcher image.iso\"", true)), 0u);

  // The same ISO unpacked by xorriso is the measure, not the source folder, so both sides have
  // read the image and a difference points to the archiver's way onto the volume.
  const fs::path reference = m_root / "osirrox";
  const ToolRun extracted =
      run("xorriso -osirrox on -indev " + shellQuoted(*iso) + " -extract / " + shellQuoted(reference));
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  // Has to run before the diff below, because it fills the mcopy folder that diff reads.
  const Tree unpacked = fatAsTheToolsSeeIt();
  EXPECT_EQ(summary(unpacked), summary(hostTree(reference)));
  const ToolRun compared = run("diff -r " + shellQuoted(m_root / "mcopy") + " " + shellQuoted(reference));
  EXPECT_EQ(compared.status, 0) << compared.output;
  EXPECT_TRUE(leftOver().empty());
}

}  // namespace
