// Real host processes started as Windows programs of one machine folder:
// the image search, the command line, exit codes, waits, termination, the
// machine's process list and host programs with their paths translated.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "platform/ProcessTable.h"
#include "platform/ShellNotifications.h"
#include "process_exit.h"
#include "windows.h"

namespace {

using processtest::finish;

namespace fs = std::filesystem;

// Gives each test a machine folder of its own with Quillbase.exe in C:\QB, and ends whatever the
// test leaves running.
class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qb-processes-XXXXXX";
    // mkdtemp replaces the X's in place, so the name has to be a writable array and is read only
    // afterwards.
    ASSERT_NE(::mkdtemp(name), nullptr);
    m_folder = name;
    // Has to come before the calls below, which use Windows paths of this machine.
    ASSERT_TRUE(platform::Machine::instance().load(m_folder));
    ASSERT_TRUE(CreateDirectoryW(L"C:\\QB", nullptr));
    install(L"C:\\QB\\Quillbase.exe");
  }
  void TearDown() override {
    // The programs end before their folder is deleted. Results go unchecked because a test may
    // already have ended the process, in which case there is nothing left to terminate.
    for (HANDLE process : m_started) {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, 30000);
      CloseHandle(process);
    }
    platform::Machine::instance().reset();
    fs::remove_all(m_folder);
  }

  // Copies the same host program under whatever name a test needs, so Quillbase.exe, msiexec.exe
  // and LaunchQ5.exe differ only in their paths. A failed ASSERT here leaves this function only;
  // the calling test goes on.
  static void install(const std::wstring& path) {
    const auto host = platform::Machine::instance().files().hostPath(path);
    ASSERT_TRUE(host);
    fs::copy_file(QB_STANDIN, *host, fs::copy_options::overwrite_existing);
    // Sets the execute permission, without which CreateProcessW refuses the file as an image.
    fs::permissions(*host, fs::perms::owner_all);
  }
  // Started processes are ended by the fixture if the test does not.
  PROCESS_INFORMATION start(std::wstring commandLine, LPCWSTR directory = nullptr) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // With no application name, the image is taken from the first word of the command line.
    // CreateProcessW wants a writable buffer, hence the string passed by value.
    EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, directory, &startup,
                               &started))
        << GetLastError();
    // finish() closes the caller's handle, so the fixture keeps a duplicate that stays valid until
    // TearDown. If the start failed, hProcess is null and nothing is kept.
    HANDLE kept = nullptr;
    if (started.hProcess &&
        DuplicateHandle(GetCurrentProcess(), started.hProcess, GetCurrentProcess(), &kept, 0, FALSE, DUPLICATE_SAME_ACCESS))
      m_started.push_back(kept);
    return started;
  }

  fs::path m_folder;
  std::vector<HANDLE> m_started;
};

TEST_F(Processes, AProgramRunsWithItsCommandLineAndEndsWithItsCode) {
  EXPECT_EQ(finish(start(L"\"C:\\QB\\Quillbase.exe\" --exit 7")), 7u);
  // A bare name, with and without ".exe", in the current folder.
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\QB"));
  EXPECT_EQ(finish(start(L"quillbase --exit 3")), 3u);
  EXPECT_EQ(finish(start(L"Quillbase.exe --exit 4")), 4u);

  install(L"C:\\QB\\msiexec.exe");
  EXPECT_EQ(finish(start(L"msiexec /i \"C:\\QB\\Q5LauncherSetup.msi\" /qn")), 0u);
  // The log can be read at once because finish() has waited for its writer to end.
  std::ifstream log(m_folder / "msiexec.log");
  std::string line;
  std::getline(log, line);
  EXPECT_EQ(line, "msiexec /i \"C:\\QB\\Q5LauncherSetup.msi\" /qn");
}

TEST_F(Processes, AMissingImageIsNotFound) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  std::wstring command = L"C:\\QB\\Nothing.exe";
  EXPECT_FALSE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A file that is not executable on the host is no image either.
  ASSERT_TRUE(CreateDirectoryW(L"C:\\Data", nullptr));
  const HANDLE file = CreateFileW(L"C:\\Data\\plain.exe", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(file);
  command = L"C:\\Data\\plain.exe";
  EXPECT_FALSE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started));
}

TEST_F(Processes, TheMachineListsItsProcessesAndTheirImages) {
  ASSERT_TRUE(CreateDirectoryW(L"C:\\QB\\Other", nullptr));
  install(L"C:\\QB\\Other\\Quillbase.exe");
  // Both images have the same base name, so only their full paths tell the two processes apart.
  const auto first = start(L"C:\\QB\\Quillbase.exe");
  const auto second = start(L"C:\\QB\\Other\\Quillbase.exe");
  DWORD ids[64];
  DWORD needed = 0;
  ASSERT_TRUE(EnumProcesses(ids, sizeof ids, &needed));
  // The test program itself and the two it started.
  ASSERT_EQ(needed, 3 * sizeof(DWORD));
  EXPECT_EQ(ids[0], GetCurrentProcessId());
  std::vector<std::wstring> paths;
  for (DWORD i = 1; i < needed / sizeof(DWORD); ++i) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
    ASSERT_TRUE(process);
    HMODULE module = nullptr;
    DWORD bytes = 0;
    ASSERT_TRUE(EnumProcessModules(process, &module, sizeof module, &bytes));
    // Room for seven characters and the terminator, so "Quillbase.exe" becomes "Quillba".
    wchar_t name[8];
    EXPECT_EQ(GetModuleBaseNameW(process, module, name, 8), 7u);  // cut to the buffer
    EXPECT_STREQ(name, L"Quillba");
    wchar_t path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameExW(process, module, path, MAX_PATH), 0u);
    paths.emplace_back(path);
    CloseHandle(process);
  }
  // The order of the started processes in the list isn't relied on; sorting puts Other before
  // Quillbase.exe.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::wstring>{L"C:\\QB\\Other\\Quillbase.exe", L"C:\\QB\\Quillbase.exe"}));

  ASSERT_TRUE(TerminateProcess(first.hProcess, 9));
  EXPECT_EQ(finish(first), 9u);
  ASSERT_TRUE(TerminateProcess(second.hProcess, 0));
  EXPECT_EQ(finish(second), 0u);
  ASSERT_TRUE(EnumProcesses(ids, sizeof ids, &needed));
  EXPECT_EQ(needed, sizeof(DWORD));
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0x7FFFFFF0), nullptr);
}

TEST_F(Processes, AHostProgramGetsHostPathsForItsArguments) {
  // Ties a Windows path to a program of the host, so no image is installed at C:\Tools\cp.exe.
  platform::Machine::instance().processes().addProgram(L"C:\\Tools\\cp.exe", "/bin/cp");
  const auto source = platform::Machine::instance().files().hostPath(L"C:\\QB\\a.txt");
  // The temporary stream is closed at the end of the statement, so the text is on disk before cp
  // starts.
  std::ofstream(*source) << "copied by a host program";
  EXPECT_EQ(finish(start(L"C:\\Tools\\cp.exe C:\\QB\\a.txt \"C:\\QB\\b c.txt\"")), 0u);
  // With an application name the command line's first token is still the
  // program's, not an argument.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION named{};
  // If "cp" were passed on as an argument, the host program would get three operands, the last of
  // them not a folder, and would fail instead of giving 0.
  std::wstring command = L"cp C:\\QB\\a.txt C:\\QB\\c.txt";
  ASSERT_TRUE(CreateProcessW(L"C:\\Tools\\cp.exe", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &named));
  EXPECT_EQ(finish(named), 0u);
  EXPECT_TRUE(fs::exists(*platform::Machine::instance().files().hostPath(L"C:\\QB\\c.txt")));
  std::ifstream copy(*platform::Machine::instance().files().hostPath(L"C:\\QB\\b c.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), std::istreambuf_iterator<char>()),
            "copied by a host program");
}

// Another program's window, once it has made it.
HWND waitForWindow(const wchar_t* caption) {
  // CreateProcessW returns before the new program has made its window, so this polls: 2000 tries
  // with a Sleep of 10 ms make about 20 seconds, then null.
  for (int i = 0; i < 2000; ++i) {
    if (HWND window = FindWindowW(nullptr, caption)) return window;
    Sleep(10);
  }
  return nullptr;
}

TEST_F(Processes, AnotherProgramsWindowIsFoundAndClosedThroughTheMachine) {
  const auto started = start(L"C:\\QB\\Quillbase.exe");
  const HWND window = waitForWindow(L"QB Main Window");
  ASSERT_TRUE(window);
  DWORD owner = 0;
  EXPECT_NE(GetWindowThreadProcessId(window, &owner), 0u);
  EXPECT_EQ(owner, started.dwProcessId);
  EXPECT_TRUE(IsWindow(window));
  // Seven characters and the terminator fit, which cuts "QB Main Window" to "QB Main".
  wchar_t caption[8];
  EXPECT_EQ(GetWindowTextW(window, caption, 8), 7);
  EXPECT_STREQ(caption, L"QB Main");
  EXPECT_EQ(FindWindowW(L"qbmainwindowclass", nullptr), window);
  // Only plain numbers cross: a text pointer does not.
  DWORD_PTR result = 0;
  EXPECT_FALSE(SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"x"), SMTO_ABORTIFHUNG, 1000, &result));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // WM_NULL asks for nothing, so success shows only that the other program answers its messages.
  EXPECT_TRUE(SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result));
  // Posting returns before the window has closed; finish() does the waiting. Exit code 0 also
  // tells this apart from the fixture's termination, which gives 1.
  ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
  EXPECT_EQ(finish(started), 0u);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(FindWindowW(nullptr, L"QB Main Window"), nullptr);
}

TEST_F(Processes, TheLauncherStartsQuillbaseFromTheSerialsFolder) {
  install(L"C:\\QB\\LaunchQ5.exe");
  ASSERT_TRUE(CreateDirectoryW(L"C:\\QB\\SER1", nullptr));
  install(L"C:\\QB\\SER1\\Quillbase.exe");
  EXPECT_EQ(finish(start(L"C:\\QB\\LaunchQ5.exe --serial SER1")), 2u);  // no setup package beside it
  CloseHandle(CreateFileW(L"C:\\QB\\SER1\\Q5LauncherSetup.msi", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  // The launcher ends with 0 while the program it started runs on. That program never went through
  // start(), so the test finds it by its window and has to close it itself.
  EXPECT_EQ(finish(start(L"C:\\QB\\LaunchQ5.exe --serial SER1")), 0u);
  const HWND window = waitForWindow(L"QB Main Window");
  ASSERT_TRUE(window);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, owner);
  ASSERT_TRUE(process);
  wchar_t path[MAX_PATH];
  // A null module asks for the process's own image. A Quillbase.exe exists in C:\QB too, so the
  // path shows which copy was started.
  ASSERT_GT(GetModuleFileNameExW(process, nullptr, path, MAX_PATH), 0u);
  EXPECT_STREQ(path, L"C:\\QB\\SER1\\Quillbase.exe");
  ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
  EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
  CloseHandle(process);
}

TEST_F(Processes, ShellExecuteOpensFoldersAndStartsPrograms) {
  // ShellExecuteW reports success by a value above 32; smaller ones are error codes, not handles.
  EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"C:\\QB", nullptr, nullptr, SW_SHOW)), 32);
  EXPECT_EQ(platform::Machine::instance().shellNotifications().openedFolders(), std::vector<std::wstring>{L"C:\\QB"});
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, L"C:\\QB\\none.exe", nullptr, nullptr, SW_SHOW)),
            SE_ERR_FNF);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"print", L"C:\\QB", nullptr, nullptr, SW_SHOW)),
            SE_ERR_NOASSOC);
  install(L"C:\\QB\\msiexec.exe");
  ASSERT_GT(reinterpret_cast<INT_PTR>(
                ShellExecuteW(nullptr, nullptr, L"C:\\QB\\msiexec.exe", L"/x {1234}", nullptr, SW_HIDE)),
            32);
  std::string line;
  // ShellExecuteW hands back no process to wait for, so the log is polled. It is opened anew each
  // time because it may not exist yet; a failed read leaves the line empty and the loop goes on.
  for (int i = 0; i < 2000 && line.empty(); ++i) {
    std::ifstream log(m_folder / "msiexec.log");
    std::getline(log, line);
    if (line.empty()) Sleep(10);
  }
  // The program sees its quoted path first, then the parameters as they were given.
  EXPECT_EQ(line, "\"C:\\QB\\msiexec.exe\" /x {1234}");
}

}  // namespace
