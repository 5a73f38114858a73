// The machine's C: drive: its host folder across resets and loads, its volume
// device, free space and drive types; the device namespace.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "platform/OsProfile.h"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace {

using filestest::FilesTest;
using platform::Machine;

// Gives a path where nothing exists; the caller or Machine::load() makes the folder. The process
// id keeps test programs that run at the same time apart.
std::filesystem::path freshFolder(const char* name) {
  const auto folder = std::filesystem::temp_directory_path() /
                      (std::string("qbfiles-") + name + "-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left; a missing folder is no error.
  std::filesystem::remove_all(folder);
  return folder;
}

TEST_F(FilesTest, FilesPersistAcrossLoadsOfOneMachineFolder) {
  const auto folder = freshFolder("persist");
  // The folder does not exist yet, so load() has to create it along with the Windows folders
  // checked below.
  ASSERT_TRUE(Machine::instance().load(folder));
  EXPECT_EQ(names().driveFolder(), folder / "drives" / "C");
  EXPECT_TRUE(std::filesystem::is_directory(folder / "drives" / "C" / "WINDOWS" / "system32" / "drivers"));
  ASSERT_TRUE(makeFolder(L"C:\\Kept"));
  ASSERT_TRUE(writeFile(L"C:\\Kept\\state.txt", "second run sees this"));
  // The attribute is read back after the second load, so it must be kept with the machine folder
  // and not just in memory.
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Kept\\state.txt", FILE_ATTRIBUTE_HIDDEN));

  // Leaves the machine folder for a new temporary drive, so the file is gone from view but not
  // from the host.
  Machine::instance().reset();
  EXPECT_EQ(GetFileAttributesW(L"C:\\Kept\\state.txt"), INVALID_FILE_ATTRIBUTES) << "a reset starts empty";

  ASSERT_TRUE(Machine::instance().load(folder));
  EXPECT_EQ(readFile(L"c:\\kept\\STATE.TXT"), "second run sees this");
  EXPECT_EQ(GetFileAttributesW(L"C:\\Kept\\state.txt"), FILE_ATTRIBUTE_HIDDEN);
  // The machine lets go of the folder before the test deletes it.
  Machine::instance().reset();
  EXPECT_TRUE(std::filesystem::exists(folder / "drives" / "C" / "Kept" / "state.txt")) << "the machine folder stays";
  std::filesystem::remove_all(folder);
}

TEST_F(FilesTest, TemporaryDrivesAreRemovedByTheNextReset) {
  // A copy of the path, as the reset below gives the machine another drive.
  const auto first = names().driveFolder();
  ASSERT_TRUE(writeFile(L"C:\\scratch.txt", "x"));
  Machine::instance().reset();
  EXPECT_FALSE(std::filesystem::exists(first));
  const auto second = names().driveFolder();
  // A new path shows that the old folder was not simply emptied and used again.
  EXPECT_NE(second, first);
  const auto folder = freshFolder("attach");
  ASSERT_TRUE(Machine::instance().load(folder));
  EXPECT_FALSE(std::filesystem::exists(second)) << "loading a machine folder drops the temporary one";
  Machine::instance().reset();
  std::filesystem::remove_all(folder);
}

TEST_F(FilesTest, AForkedChildLeavesItsParentsDrive) {
  // The child inherits a machine that holds this same path, so its cleanup could delete the folder
  // under the parent.
  const auto drive = names().driveFolder();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit would skip the destructors and prove nothing. Ending here also keeps the child from
  // running the rest of the tests.
  if (child == 0) std::exit(0);  // runs the static destructors, the machine's among them
  int status = 0;
  // Waits until the child's cleanup is over; an earlier check could pass before the child had done
  // anything.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(std::filesystem::is_directory(drive / "WINDOWS"));
}

// When set, it turns FilesChild.ResetsThenEnds from a skipped test into the child's work; its
// value is the mode.
constexpr const char* kChildVariable = "QB_FILES_CHILD";

// This test program run again as FilesChild.ResetsThenEnds with that mode and
// host temporary folder; its wait status.
int runChild(const char* mode, const std::filesystem::path& temporaries) {
  // Both strings must live until posix_spawn returns, because `env` holds pointers into them.
  const std::string modeEntry = std::string(kChildVariable) + "=" + mode;
  const std::string tmpdirEntry = "TMPDIR=" + temporaries.string();
  std::vector<char*> env;
  // The inherited TMPDIR is left out, so the child sees one value and puts its drive in
  // `temporaries`.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.push_back(*e);
  env.push_back(const_cast<char*>(modeEntry.c_str()));
  env.push_back(const_cast<char*>(tmpdirEntry.c_str()));
  // posix_spawn finds the end of the list by this null pointer.
  env.push_back(nullptr);
  char filter[] = "--gtest_filter=FilesChild.ResetsThenEnds";
  // This link leads to the running program itself, so the child is the same build wherever it was
  // started from.
  char* argv[] = {const_cast<char*>("/proc/self/exe"), filter, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, env.data()) != 0) return -1;
  int status = 0;
  // The -1 for a failed spawn or wait has its low seven bits set, so it passes neither the
  // WIFSIGNALED nor the WIFEXITED check of the caller.
  return ::waitpid(pid, &status, 0) == pid ? status : -1;
}

// Counts the direct entries, so a whole drive folder with its tree counts as one. Throws if the
// folder is missing.
std::size_t entriesIn(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

// A plain TEST without the fixture: the machine is first reset inside the body, after the mode is
// known.
TEST(FilesChild, ResetsThenEnds) {
  const char* mode = std::getenv(kChildVariable);
  if (!mode) GTEST_SKIP() << "runs as the child of ADriveLeftByAKilledProcessIsRemovedByTheNextProcess";
  Machine::instance().reset();
  // SIGKILL cannot be caught, so no destructor runs and the drive stays behind. In another mode
  // the test returns and the program ends normally.
  if (std::strcmp(mode, "kill") == 0) ::raise(SIGKILL);
}

// Two children share one temporary folder: the first dies and leaves its drive, the second must
// clear it. The folder is private to this test, so the counts see no drives of other processes.
TEST(FilesMachine, ADriveLeftByAKilledProcessIsRemovedByTheNextProcess) {
  const auto temporaries = freshFolder("leftovers");
  std::filesystem::create_directories(temporaries);
  const int killed = runChild("kill", temporaries);
  // Without this check a child that failed early could be taken for a killed one.
  ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
  ASSERT_EQ(entriesIn(temporaries), 1u) << "a killed process cannot remove its drive";
  const int ended = runChild("exit", temporaries);
  ASSERT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended;
  // Zero covers both removals: a leftover that was kept, or the second child's own drive, would
  // make it 1.
  EXPECT_EQ(entriesIn(temporaries), 0u) << "the next process removed the leftover and then its own drive";
  std::filesystem::remove_all(temporaries);
}

TEST_F(FilesTest, VolumeDeviceOpensForWritingOnlyForAdministrators) {
  struct Case {
    bool administrator;
    DWORD access;
    bool opens;
  };
  // Write access decides the result: GENERIC_ALL includes it and is refused to a user, while
  // reading or an access of 0 opens for both.
  const Case cases[] = {
      {true, GENERIC_READ | GENERIC_WRITE, true}, {true, GENERIC_WRITE, true}, {true, GENERIC_READ, true},
      {true, 0, true},
      {false, GENERIC_READ | GENERIC_WRITE, false}, {false, GENERIC_WRITE, false}, {false, GENERIC_ALL, false},
      {false, GENERIC_READ, true},                  {false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.administrator ? "administrator" : "user") << " access 0x" << std::hex
                                    << c.access);
    platform::OsProfile profile;
    profile.administrator = c.administrator;
    // The administrator right belongs to the profile, so the machine is reset for each case.
    Machine::instance().reset(profile);
    // As the SDK measures the user's rights.
    HANDLE h = CreateFileW(L"\\\\.\\C:", c.access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    if (!c.opens) {
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // Also skips the rest when an open that should succeed has failed, as the checks below need a
    // valid handle.
    if (h == INVALID_HANDLE_VALUE) continue;
    char byte;
    DWORD count = 0;
    EXPECT_FALSE(ReadFile(h, &byte, 1, &count, nullptr)) << "no data I/O on the volume";
    EXPECT_EQ(GetFileType(h), FILE_TYPE_DISK);
    CloseHandle(h);
  }
}

TEST_F(FilesTest, VolumeDeviceHonoursShareModes) {
  // Share mode 0 shuts out the second open although both ask just to read. The two paths differ in
  // prefix and letter case, so the conflict also shows that they reach one volume.
  HANDLE first = CreateFileW(L"\\\\.\\c:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileW(L"\\\\?\\C:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(first);
}

TEST_F(FilesTest, DeviceNamespaceDispatchesByName) {
  // No device is registered under these names. C:\dir does not exist, yet CON in it gives a file
  // error and not a path error, since the name is taken as a device before the folder is looked
  // up.
  const wchar_t* unknown[] = {L"\\\\.\\PhysicalDrive7", L"\\\\?\\usb#vid_1234&pid_5678#serial#{guid}",
                              L"\\\\.\\D:", L"\\\\?\\GLOBALROOT\\Device\\Harddisk1\\DR1", L"C:\\dir\\CON"};
  for (const wchar_t* path : unknown) {
    EXPECT_EQ(CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE) << path;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << path;
  }

  // The device below writes to this local by reference, so it may be opened only while this test
  // runs.
  platform::DeviceOpenRequest seen;
  // Registered in capitals and opened in small letters, so the lookup must ignore case.
  names().devices().add(L"USB#VID_1234&PID_5678#SERIAL#{guid}",
                        [&seen](const platform::DeviceOpenRequest& request, DWORD&) {
                          seen = request;
                          return std::make_shared<platform::FileObject>(request.access);
                        });
  HANDLE h = CreateFileW(unknown[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The device gets the name as the caller wrote it, without the "\\?\" prefix.
  EXPECT_EQ(seen.name, L"usb#vid_1234&pid_5678#serial#{guid}");
  EXPECT_EQ(seen.access, GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(seen.share, FILE_SHARE_READ);
  EXPECT_EQ(seen.flagsAndAttributes, FILE_FLAG_OVERLAPPED);
  CloseHandle(h);

  names().devices().add(L"Refuser", [](const platform::DeviceOpenRequest&, DWORD& error) {
    error = ERROR_ACCESS_DENIED;
    // A null object refuses the open, and the code put in `error` becomes the caller's last error.
    return std::shared_ptr<platform::FileObject>();
  });
  EXPECT_EQ(CreateFileW(L"\\\\.\\refuser", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(names().devices().remove(L"REFUSER"));
  EXPECT_EQ(CreateFileW(L"\\\\.\\refuser", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  // With the device removed, the same open goes from access denied back to an unknown name.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, FreeSpaceIsTheHostFolders) {
  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\WINDOWS\\", &available, &total, &free));
  // df prints the size in bytes below a heading, which tail drops. The quotes keep a folder with
  // spaces in one piece.
  const std::string command = "df -B1 --output=size '" + names().driveFolder().string() + "' | tail -n 1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  ::pclose(pipe);
  // Just the total is compared exactly; free space can change between the two measurements. stoull
  // skips leading blanks and stops at the line end.
  EXPECT_EQ(total.QuadPart, std::stoull(line));
  // The host may reserve space for its superuser, so the caller's share can be below the free
  // space.
  EXPECT_LE(available.QuadPart, free.QuadPart);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  // A null path means the current directory, and results passed as null are left out.
  EXPECT_TRUE(GetDiskFreeSpaceExW(nullptr, nullptr, &total, nullptr));
  EXPECT_EQ(total.QuadPart, std::stoull(line));

  ASSERT_TRUE(writeFile(L"C:\\file.txt", ""));
  EXPECT_FALSE(GetDiskFreeSpaceExW(L"C:\\missing\\", &available, &total, &free));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // The file exists, so the error says that it is no folder instead of that it is missing.
  EXPECT_FALSE(GetDiskFreeSpaceExW(L"C:\\file.txt", &available, &total, &free));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(GetDiskFreeSpaceExW(L"Q:\\", &available, &total, &free));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesTest, DriveTypesOfRoots) {
  // Bit 0 stands for A:, so bit 2, the value 4, is C: alone.
  EXPECT_EQ(GetLogicalDrives(), 1u << 2);
  struct Case {
    const wchar_t* root;
    UINT type;
  };
  // A root may lack its slash or use a forward one, and null means the root of the current
  // directory. C:\WINDOWS exists but is no root.
  const Case cases[] = {{L"C:\\", DRIVE_FIXED}, {L"c:", DRIVE_FIXED},         {L"C:/", DRIVE_FIXED},
                        {nullptr, DRIVE_FIXED}, {L"Q:\\", DRIVE_NO_ROOT_DIR}, {L"C:\\WINDOWS", DRIVE_NO_ROOT_DIR},
                        {L"", DRIVE_NO_ROOT_DIR}};
  // Streaming a null string pointer is undefined, hence the substitute text.
  for (const auto& c : cases) EXPECT_EQ(GetDriveTypeW(c.root), c.type) << (c.root ? c.root : L"(null)");
}

}  // namespace
