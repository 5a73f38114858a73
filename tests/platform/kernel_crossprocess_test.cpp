// Named mutexes shared between processes of one machine folder. The child
// processes are this test program run again with QB_KERNEL_CHILD set; they
// talk to the parent over two pipes on fds 3 (from the parent) and 4 (to it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "KernelTestSupport.h"
#include "platform/Utf.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kernel_test::runToEnd;

constexpr int kFromParent = 3;
constexpr int kToParent = 4;

// What a child reports: CreateMutexW's last error (or OpenMutexW's, 0 when
// it opened) and the result of its wait.
using Report = std::array<DWORD, 2>;

void send(const Report& report) { [[maybe_unused]] ssize_t n = write(kToParent, report.data(), sizeof report); }

int runChild(const std::string& mode) {
  if (!platform::Machine::instance().load(std::getenv("QB_KERNEL_FOLDER"))) return 10;
  const std::wstring name = platform::fromUtf8(std::getenv("QB_KERNEL_NAME"));
  if (mode == "exit-while-waiting") {
    // A worker still blocked in a wait must not keep the process from ending
    // through the normal exit path (static destructors included).
    static HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE worker = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return WaitForSingleObject(never, INFINITE); }, nullptr, 0, nullptr);
    send({worker ? 0 : GetLastError(), 0});
    std::exit(0);
  }
  if (mode == "open") {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    send({mutex ? 0 : GetLastError(), 0});
    return 0;
  }
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD created = GetLastError();
  if (!mutex) return 11;
  // "hold" keeps the mutex until the parent says so (or kills it); "probe"
  // only tries it.
  const DWORD wait = WaitForSingleObject(mutex, mode == "hold" ? INFINITE : 0);
  send({created, wait});
  if (mode == "hold") {
    char go;
    [[maybe_unused]] ssize_t n = read(kFromParent, &go, 1);
  }
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(mutex);
  return 0;
}

class ChildEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    if (const char* mode = std::getenv("QB_KERNEL_CHILD")) _exit(runChild(mode));
  }
};

[[maybe_unused]] testing::Environment* const g_childEnvironment =
    testing::AddGlobalTestEnvironment(new ChildEnvironment);

// One child process of the test.
class Child {
 public:
  Child(const char* mode, const fs::path& folder, const std::wstring& name) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], kFromParent);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], kToParent);
    std::vector<std::string> env = {std::string("QB_KERNEL_CHILD=") + mode, "QB_KERNEL_FOLDER=" + folder.string(),
                                    "QB_KERNEL_NAME=" + platform::toUtf8(name)};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe", filter = "--gtest_filter=KernelCrossProcess*";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    if (posix_spawn(&m_pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    m_toChild = toChild[1];
    m_fromChild = fromChild[0];
  }
  ~Child() {
    if (m_pid > 0) kill();
    close(m_toChild);
    close(m_fromChild);
  }

  bool started() const { return m_pid > 0; }
  // Blocks until the child reports; zeros when it died first.
  Report report() {
    Report r{0xDEAD, 0xDEAD};
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(r.data());
    while (got < sizeof r) {
      const ssize_t n = read(m_fromChild, bytes + got, sizeof r - got);
      if (n <= 0) return Report{0xDEAD, 0xDEAD};
      got += static_cast<std::size_t>(n);
    }
    return r;
  }
  void go() { [[maybe_unused]] ssize_t n = write(m_toChild, "g", 1); }
  // The child's exit status (-1 when it did not exit normally).
  int join() {
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Like join(), but gives up (and kills the child) after `seconds` of real time.
  int joinWithin(int seconds) {
    for (int tick = 0; tick < seconds * 100; ++tick) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill();
    return -2;
  }
  void kill() {
    ::kill(m_pid, SIGKILL);
    join();
  }

 private:
  pid_t m_pid = -1;
  int m_toChild = -1;
  int m_fromChild = -1;
};

// A serial number from a drive is outside input: it must not steer the
// lock file's path.
const std::wstring kName = L"__Q5_SDK_HIDDEN_AREA_LOCK__../S/N\u00e9";

class KernelCrossProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kernel-crossprocess-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_folder = pattern;
    ASSERT_TRUE(platform::Machine::instance().load(m_folder));
  }
  void TearDown() override {
    platform::Machine::instance().reset();
    fs::remove_all(m_folder);
  }
  Report probe() {
    Child child("probe", m_folder, kName);
    EXPECT_TRUE(child.started());
    const Report r = child.report();
    EXPECT_EQ(child.join(), 0);
    return r;
  }

  fs::path m_folder;
};

TEST_F(KernelCrossProcess, ParentWaitsWhileAChildHoldsIt) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kName.c_str());
  ASSERT_NE(mutex, nullptr);
  Child child("hold", m_folder, kName);
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.report(), (Report{ERROR_ALREADY_EXISTS, WAIT_OBJECT_0}));

  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(mutex, 50), WAIT_TIMEOUT);
  child.go();
  EXPECT_EQ(WaitForSingleObject(mutex, 30000), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(child.join(), 0);
  CloseHandle(mutex);

  // One file, inside the objects folder.
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(m_folder / "objects")) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].parent_path(), m_folder / "objects");
}

class KernelCrossProcessDeath : public KernelCrossProcess, public ::testing::WithParamInterface<bool> {};

TEST_P(KernelCrossProcessDeath, ChildDyingWhileHoldingItLeavesItAbandoned) {
  const bool multi = GetParam();
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kName.c_str());
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Child child("hold", m_folder, kName);
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.report(), (Report{ERROR_ALREADY_EXISTS, WAIT_OBJECT_0}));

  // Killed while this thread waits, or just before.
  std::thread killer([&] { child.kill(); });
  const HANDLE both[] = {event, mutex};
  const DWORD result = multi ? WaitForMultipleObjects(2, both, FALSE, 30000) : WaitForSingleObject(mutex, 30000);
  killer.join();
  EXPECT_EQ(result, multi ? WAIT_ABANDONED_0 + 1 : WAIT_ABANDONED);

  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
  CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(Waits, KernelCrossProcessDeath, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Multiple" : "Single"; });

TEST_F(KernelCrossProcess, ChildrenSeeThisProcessOwnAndAbandonIt) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kName.c_str());
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(probe(), (Report{ERROR_ALREADY_EXISTS, WAIT_TIMEOUT}));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(probe(), (Report{ERROR_ALREADY_EXISTS, WAIT_OBJECT_0}));

  runToEnd([mutex] { WaitForSingleObject(mutex, INFINITE); });  // ends owning it
  EXPECT_EQ(probe(), (Report{ERROR_ALREADY_EXISTS, WAIT_ABANDONED}));
  EXPECT_EQ(probe(), (Report{ERROR_ALREADY_EXISTS, WAIT_OBJECT_0}));  // the child released it
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

TEST_F(KernelCrossProcess, AWaitAllThatFailsLeavesItToOtherProcesses) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kName.c_str());
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE both[] = {mutex, event};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), WAIT_TIMEOUT);
  EXPECT_EQ(probe(), (Report{ERROR_ALREADY_EXISTS, WAIT_OBJECT_0}));
  SetEvent(event);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(probe(), (Report{ERROR_ALREADY_EXISTS, WAIT_TIMEOUT}));
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  CloseHandle(event);
}

TEST_F(KernelCrossProcess, AMutexLivesWhileSomeProcessHasItOpen) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kName.c_str());
  {
    Child opener("open", m_folder, kName);
    EXPECT_EQ(opener.report(), (Report{0, 0}));
  }
  CloseHandle(mutex);
  {
    Child opener("open", m_folder, kName);
    EXPECT_EQ(opener.report(), (Report{ERROR_FILE_NOT_FOUND, 0}));
  }
  // A process that died owning it was its last user: the next one starts a
  // new mutex, not an abandoned one.
  {
    Child holder("hold", m_folder, kName);
    ASSERT_EQ(holder.report(), (Report{ERROR_SUCCESS, WAIT_OBJECT_0}));
    holder.kill();
  }
  EXPECT_EQ(probe(), (Report{ERROR_SUCCESS, WAIT_OBJECT_0}));
}

TEST_F(KernelCrossProcess, AProcessEndsWhileAThreadIsBlockedInAWait) {
  Child child("exit-while-waiting", m_folder, kName);
  ASSERT_EQ(child.report(), (Report{0, 0}));
  EXPECT_EQ(child.joinWithin(10), 0);
}

TEST_F(KernelCrossProcess, WithoutAMachineFolderNamesStayInTheProcess) {
  platform::Machine::instance().reset();
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kName.c_str());
  EXPECT_EQ(probe(), (Report{ERROR_SUCCESS, WAIT_OBJECT_0}));
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

}  // namespace
