// Two processes writing cookies to one drive at once: each process runs its
// own simulated drive over the same hidden-area file, in one machine folder,
// so that only the drive's named mutex keeps their transactions apart. The
// children are this program run again with QB_HIDDEN_CHILD set.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "HiddenAreaFixture.h"
#include "vorn/q5/Cookie.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using hatest::Bytes;

constexpr int kEntries = 40;
constexpr const char* kGoFile = "go";

sim::DriveDescription sharedDrive(const fs::path& hiddenFile) {
  sim::DriveDescription description = hatest::q5Drive(2);
  description.hiddenFile = hiddenFile;
  return description;
}

Bytes valueOf(const std::wstring& section, int i) {
  return Bytes(static_cast<std::size_t>(3 + i % 11), static_cast<std::uint8_t>(section.size() * 16 + i));
}

std::wstring keyOf(int i) { return L"entry " + std::to_wstring(i); }

// Polls for a file (at most 60 s of real time).
bool waitForFile(const fs::path& file) {
  for (int tick = 0; tick < 60000; ++tick) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The child's work: its section's entries written one operation each. The
// exit status counts the writes that failed.
int runChild(const std::string& section) {
  if (!platform::Machine::instance().load(std::getenv("QB_HIDDEN_FOLDER"))) return 100;
  hatest::PluggedArea area(sharedDrive(std::getenv("QB_HIDDEN_FILE")), vorn::STATUS_OK, hatest::Service8::Cookie);
  const vorn::q5::CCookie cookie(area.device.get());
  const std::wstring name(section.begin(), section.end());
  // Both children start writing together, once the parent says so.
  const fs::path folder = std::getenv("QB_HIDDEN_FOLDER");
  std::ofstream(folder / ("ready-" + section)).put('r');
  if (!waitForFile(folder / kGoFile)) return 101;
  int failed = 0;
  for (int i = 0; i < kEntries; ++i) {
    const Bytes value = valueOf(name, i);
    if (cookie.writeHiddenBinary(name.c_str(), keyOf(i).c_str(), value.data(), static_cast<DWORD>(value.size())) !=
        vorn::STATUS_OK)
      ++failed;
  }
  return failed;
}

class ChildEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    if (const char* section = std::getenv("QB_HIDDEN_CHILD")) _exit(runChild(section));
  }
};

[[maybe_unused]] testing::Environment* const g_childEnvironment =
    testing::AddGlobalTestEnvironment(new ChildEnvironment);

// A child process writing one section.
class Writer {
 public:
  Writer(const std::string& section, const fs::path& folder, const fs::path& hiddenFile) {
    std::vector<std::string> env = {"QB_HIDDEN_CHILD=" + section, "QB_HIDDEN_FOLDER=" + folder.string(),
                                    "QB_HIDDEN_FILE=" + hiddenFile.string()};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe", filter = "--gtest_filter=HiddenAreaProcesses*";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    if (posix_spawn(&m_pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) m_pid = -1;
  }
  ~Writer() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }

  // The exit status; -2 after `seconds` of real time (the child is killed).
  int joinWithin(int seconds) {
    for (int tick = 0; m_pid > 0 && tick < seconds * 100; ++tick) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -2;
  }

 private:
  pid_t m_pid = -1;
};

class HiddenAreaProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hidden-processes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_folder = pattern;
    ASSERT_TRUE(platform::Machine::instance().load(m_folder));
  }
  void TearDown() override {
    platform::Machine::instance().reset();
    fs::remove_all(m_folder);
  }

  fs::path m_folder;
};

TEST_F(HiddenAreaProcesses, TwoProcessesWritingAtOnceBothKeepTheirEntries) {
  const fs::path hiddenFile = m_folder / "hidden-pages.img";
  hatest::PluggedArea area(sharedDrive(hiddenFile), vorn::STATUS_OK, hatest::Service8::Cookie);
  const vorn::q5::CCookie cookie(area.device.get());
  const Bytes first = {1};
  ASSERT_EQ(cookie.writeHiddenBinary(L"parent", L"first", first.data(), 1), vorn::STATUS_OK);  // builds the area

  Writer one("one", m_folder, hiddenFile);
  Writer two("two", m_folder, hiddenFile);
  ASSERT_TRUE(waitForFile(m_folder / "ready-one") && waitForFile(m_folder / "ready-two"));
  std::ofstream(m_folder / kGoFile).put('g');
  EXPECT_EQ(one.joinWithin(120), 0);
  EXPECT_EQ(two.joinWithin(120), 0);

  for (const wchar_t* section : {L"one", L"two"}) {
    for (int i = 0; i < kEntries; ++i) {
      Bytes read(64);
      DWORD length = 64;
      ASSERT_EQ(cookie.readHiddenBinary(section, keyOf(i).c_str(), read.data(), length), vorn::STATUS_OK)
          << section << " " << i;
      EXPECT_EQ(Bytes(read.begin(), read.begin() + length), valueOf(section, i));
    }
  }
  DWORD length = 4;
  Bytes read(4);
  EXPECT_EQ(cookie.readHiddenBinary(L"parent", L"first", read.data(), length), vorn::STATUS_OK);
}

}  // namespace
