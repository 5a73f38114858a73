// The process tools against stand-in programs of one machine folder: the
// first match only, names in any case, path fragments and the caller's
// buffer.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "shell/ProcessTools.h"

namespace {

namespace fs = std::filesystem;

class ProcessTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char name[] = "/tmp/qb-tools-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    m_folder = name;
    ASSERT_TRUE(platform::Machine::instance().load(m_folder));
  }
  void TearDown() override {
    for (auto& started : m_started) {
      TerminateProcess(started.hProcess, 1);
      // Termination does not finish at once, so the wait keeps the folder from being deleted under
      // a running program. For one that has already ended both calls return without harm.
      WaitForSingleObject(started.hProcess, 30000);
      CloseHandle(started.hProcess);
      CloseHandle(started.hThread);
    }
    platform::Machine::instance().reset();
    fs::remove_all(m_folder);
  }

  void startQuillbase(const std::wstring& folder, const std::wstring& arguments = L"") {
    // Creates the parent folders as well. A folder that already exists gives another code and
    // fails here, so each start needs a folder of its own.
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr), ERROR_SUCCESS);
    const auto host = platform::Machine::instance().files().hostPath(folder + L"\\Quillbase.exe");
    fs::copy_file(QB_STANDIN, *host);
    fs::permissions(*host, fs::perms::owner_all);
    // Quoted so that a folder with spaces stays one argument. It is a wstring and not a literal
    // because CreateProcessW may write to its command line.
    std::wstring command = L"\"" + folder + L"\\Quillbase.exe\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started));
    m_started.push_back(started);
  }
  int running() const {
    int count = 0;
    // A wait of 0 only polls: WAIT_TIMEOUT means the process is still running, and the comparison
    // adds 1 for it.
    for (const auto& started : m_started) count += WaitForSingleObject(started.hProcess, 0) == WAIT_TIMEOUT;
    return count;
  }

  fs::path m_folder;
  std::vector<PROCESS_INFORMATION> m_started;
};

TEST_F(ProcessTools, PathsComeFromTheFirstMatchIntoTheCallersBuffer) {
  // This copy has the right name but the wrong path, so the lookup has to judge the fragment and
  // not stop at the first Quillbase.exe.
  startQuillbase(L"C:\\Q5\\Other");
  startQuillbase(L"C:\\Q5\\SERIAL123");
  WCHAR path[MAX_PATH];
  EXPECT_EQ(GetProcessPathByNameAndPathFragment(L"quillbase.EXE", L"SERIAL123", path, MAX_PATH), 1);
  EXPECT_STREQ(path, L"C:\\Q5\\SERIAL123\\Quillbase.exe");
  EXPECT_EQ(GetProcessPathByNameAndPathFragment(L"Quillbase.exe", L"serial123", path, MAX_PATH), 0);  // with case
  WCHAR small[12];
  small[11] = L'#';
  // The call is told of 8 characters although 12 are there, so the # at index 11 would show a
  // write past the stated size. A cut path still returns 1.
  EXPECT_EQ(GetProcessPathByNameAndPathFragment(L"Quillbase.exe", L"SERIAL", small, 8), 1);
  EXPECT_STREQ(small, L"C:\\Q5\\S");  // 7 characters and the terminator
  EXPECT_EQ(small[11], L'#');
  EXPECT_EQ(GetProcessPathByNameAndPathFragment(L"Other.exe", L"Q5", path, MAX_PATH), 0);
  // A null fragment matches nothing, rather than each path.
  EXPECT_EQ(GetProcessPathByNameAndPathFragment(L"Quillbase.exe", nullptr, path, MAX_PATH), 0);
}

TEST_F(ProcessTools, TerminateEndsOnlyTheFirstOfTwoWhateverTheCase) {
  startQuillbase(L"C:\\A");
  startQuillbase(L"C:\\B");
  ASSERT_EQ(running(), 2);
  EXPECT_EQ(TerminateProcessByName(L"QUILLBASE.exe"), 1);
  // The end is seen once its handle is signalled.
  const HANDLE both[] = {m_started[0].hProcess, m_started[1].hProcess};
  // With FALSE the wait ends as soon as either process does and returns index 0 or 1; a timeout
  // gives a larger value. Which of the two was ended is left open.
  EXPECT_LT(WaitForMultipleObjects(2, both, FALSE, 30000), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(running(), 1);
  EXPECT_EQ(TerminateProcessByName(L"LaunchQ5.exe"), 0);
}

TEST_F(ProcessTools, CloseSendsWmCloseToTheMatchsWindows) {
  startQuillbase(L"C:\\Q5\\SERIAL9");
  HWND window = nullptr;
  // The window appears some time after the process starts, so it is polled for up to 2000 times 10
  // ms, about 20 seconds.
  for (int i = 0; i < 2000 && !window; ++i) {
    window = FindWindowW(nullptr, L"QB Main Window");
    if (!window) Sleep(10);
  }
  ASSERT_TRUE(window);
  // The name fits but the path does not, so nothing may be closed; the next call still has to find
  // the program.
  EXPECT_EQ(CloseProcessByNameAndPathFragment(L"Quillbase.exe", L"OTHER"), 0);
  EXPECT_EQ(CloseProcessByNameAndPathFragment(L"quillbase.exe", L"SERIAL9"), 1);
  EXPECT_EQ(WaitForSingleObject(m_started[0].hProcess, 30000), WAIT_OBJECT_0);
  // Starts at 1 so that the 0 expected below can only come from the call.
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeProcess(m_started[0].hProcess, &code));
  EXPECT_EQ(code, 0u);  // it closed itself
}

TEST_F(ProcessTools, AWindowThatNeverAnswersDoesNotHoldTheCaller) {
  startQuillbase(L"C:\\Q5\\HUNG", L"--hang");
  HWND window = nullptr;
  for (int i = 0; i < 2000 && !window; ++i) {
    window = FindWindowW(nullptr, L"QB Main Window");
    if (!window) Sleep(10);
  }
  ASSERT_TRUE(window);
  // The send gives up (hung, or after its 5 seconds): the call returns and the program still runs.
  EXPECT_EQ(CloseProcessByNameAndPathFragment(L"Quillbase.exe", L"HUNG"), 1);
  EXPECT_EQ(WaitForSingleObject(m_started[0].hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

}  // namespace
