// Registered window messages: one id per name, the same in every process of
// a machine folder. The other processes are this test program run again
// with QB_MESSAGES_CHILD set; each registers the names it is given and
// reports their ids on fd 3.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Machine.h"
#include "platform/Utf.h"
#include "platform/WindowHostProcess.h"
#include "platform/WindowManager.h"
#include "win/Errors.h"
#include "win/User.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kToParent = 3;

// Names for the environment: each code unit as four hex digits, one name a
// word, so that any name (line breaks, lone surrogates) passes unchanged.
std::string encodeNames(const std::vector<std::wstring>& names) {
  std::string text;
  char unit[8];
  for (const auto& name : names) {
    for (const wchar_t c : name) {
      std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(c));
      text += unit;
    }
    text += ' ';
  }
  return text;
}

std::vector<std::wstring> decodeNames(const std::string& text) {
  std::vector<std::wstring> names;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    std::wstring name;
    for (std::size_t i = 0; i + 4 <= word.size(); i += 4)
      name += static_cast<wchar_t>(std::stoul(word.substr(i, 4), nullptr, 16));
    names.push_back(name);
  }
  return names;
}

int runChild() {
  if (!platform::Machine::instance().load(std::getenv("QB_MESSAGES_FOLDER"))) return 10;
  std::string report;
  for (const auto& name : decodeNames(std::getenv("QB_MESSAGES_NAMES")))
    report += std::to_string(RegisterWindowMessageW(name.c_str())) + "\n";
  return write(kToParent, report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 11;
}

class ChildEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("QB_MESSAGES_CHILD")) _exit(runChild());
  }
};

[[maybe_unused]] testing::Environment* const g_childEnvironment =
    testing::AddGlobalTestEnvironment(new ChildEnvironment);

// Registered by a static initialiser, before the machine or any folder is set up.
const UINT g_registeredBeforeMain = RegisterWindowMessageW(L"Registered before main");

// A process that registers `names` in the machine folder.
class Child {
 public:
  Child(const fs::path& folder, const std::vector<std::wstring>& names) {
    int fromChild[2];
    if (pipe2(fromChild, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], kToParent);
    std::vector<std::string> env = {"QB_MESSAGES_CHILD=1", "QB_MESSAGES_FOLDER=" + folder.string(),
                                    "QB_MESSAGES_NAMES=" + encodeNames(names)};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe", filter = "--gtest_filter=MessagesRegistered*";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    if (posix_spawn(&m_pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fromChild[1]);
    m_fromChild = fromChild[0];
  }
  ~Child() { close(m_fromChild); }

  // The ids, in the order of the names; empty when the child failed.
  std::vector<UINT> ids() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(m_fromChild, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(m_pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    std::vector<UINT> ids;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) ids.push_back(static_cast<UINT>(std::stoul(line)));
    return ids;
  }

 private:
  pid_t m_pid = -1;
  int m_fromChild = -1;
};

class MessagesRegistered : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Machine::instance().reset();
    platform::WindowManager::instance().reset();
  }
  void TearDown() override {
    platform::Machine::instance().reset();
    platform::WindowManager::instance().reset();
    if (!m_folder.empty()) fs::remove_all(m_folder);
  }
  void useMachineFolder() {
    char pattern[] = "/tmp/messages-registered-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_folder = pattern;
    ASSERT_TRUE(platform::Machine::instance().load(m_folder));
  }

  fs::path m_folder;
};

TEST_F(MessagesRegistered, OneIdPerNameWithoutCase) {
  const UINT first = RegisterWindowMessageW(L"SDK_SenderName_17");
  const UINT second = RegisterWindowMessageW(L"SDK_SenderName_16");
  EXPECT_GE(first, 0xC000u);
  EXPECT_LE(second, 0xFFFFu);
  EXPECT_NE(first, second);
  EXPECT_EQ(RegisterWindowMessageW(L"sdk_sendername_17"), first);
  // The same in another thread acting as another process.
  platform::WindowHostProcess other(0x6000);
  UINT there = 0;
  other.run([&] { there = RegisterWindowMessageW(L"SDK_SENDERNAME_16"); });
  EXPECT_EQ(there, second);

  const std::wstring tooLong(256, L'n');
  for (const LPCWSTR bad : {static_cast<LPCWSTR>(nullptr), L"", tooLong.c_str()}) {
    SetLastError(0);
    EXPECT_EQ(RegisterWindowMessageW(bad), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_NE(RegisterWindowMessageW(tooLong.substr(1).c_str()), 0u);
}

TEST_F(MessagesRegistered, ProcessesOfAMachineFolderAgree) {
  useMachineFolder();
  std::vector<std::wstring> names;
  for (int i = 1; i <= 40; ++i) names.push_back(L"SDK_SenderName_" + std::to_wstring(i));
  names.push_back(L"Line\nbreak and 100%");
  names.push_back(std::wstring(L"lone \xD800 surrogate"));
  std::vector<std::wstring> reversed(names.rbegin(), names.rend());

  // Two processes registering the same names at once, in opposite orders.
  Child forward(m_folder, names);
  Child backward(m_folder, reversed);
  std::vector<UINT> forwardIds = forward.ids();
  std::vector<UINT> backwardIds = backward.ids();
  ASSERT_EQ(forwardIds.size(), names.size());
  ASSERT_EQ(backwardIds.size(), names.size());

  std::set<UINT> distinct;
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(platform::toUtf8(names[i]));
    const UINT id = RegisterWindowMessageW(names[i].c_str());
    EXPECT_EQ(forwardIds[i], id);
    EXPECT_EQ(backwardIds[names.size() - 1 - i], id);
    EXPECT_GE(id, 0xC000u);
    distinct.insert(id);
  }
  EXPECT_EQ(distinct.size(), names.size());
}

TEST_F(MessagesRegistered, DamagedTableKeepsItsValidLines) {
  useMachineFolder();
  {
    std::ofstream table(m_folder / "window-messages.txt", std::ios::binary);
    table << "zzzz Bad\n"
          << "C000 \n"
          << "10000 Beyond\n"
          << "C001 Taken\n"
          << "C001 Twice\n"
          << "C005 hello\n"
          << std::string(5000, 'x') << "\n"
          << "C006 Unfinish";  // a writer that died mid-line
  }
  EXPECT_EQ(RegisterWindowMessageW(L"Taken"), 0xC001u);
  EXPECT_EQ(RegisterWindowMessageW(L"HELLO"), 0xC005u);
  const UINT twice = RegisterWindowMessageW(L"Twice");
  EXPECT_EQ(twice, 0xC006u);
  // A process that starts afresh reads the table the same way.
  platform::WindowManager::instance().reset();
  ASSERT_TRUE(platform::Machine::instance().load(m_folder));
  EXPECT_EQ(RegisterWindowMessageW(L"Twice"), twice);
  EXPECT_EQ(RegisterWindowMessageW(L"Unfinish"), 0xC007u);
}

// The process's ids stay across resets and machine folders; a folder's
// processes learn the ones taken before it was loaded.
TEST_F(MessagesRegistered, AnIdLastsForTheProcessesLife) {
  ASSERT_GE(g_registeredBeforeMain, 0xC000u);
  const UINT early = RegisterWindowMessageW(L"Registered early");
  platform::WindowManager::instance().reset();
  platform::Machine::instance().reset();
  EXPECT_EQ(RegisterWindowMessageW(L"Registered before main"), g_registeredBeforeMain);
  useMachineFolder();
  EXPECT_EQ(RegisterWindowMessageW(L"registered early"), early);
  const UINT later = RegisterWindowMessageW(L"Registered later");
  EXPECT_NE(later, early);
  EXPECT_NE(later, g_registeredBeforeMain);

  Child other(m_folder, {L"Registered early", L"Registered later", L"Registered before main"});
  EXPECT_EQ(other.ids(), (std::vector<UINT>{early, later, g_registeredBeforeMain}));
  platform::WindowManager::instance().reset();
  platform::Machine::instance().reset();
  EXPECT_EQ(RegisterWindowMessageW(L"Registered later"), later);
}

}  // namespace
