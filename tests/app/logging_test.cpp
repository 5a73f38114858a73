// The application log against its file on the host: plain and scrambled
// lines, call sites and thread names from several threads, the length limit,
// the end of the log and a second run appending.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "logging/HlvnLogging.h"
#include "logging/ScrambledPatternLayout.h"
#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "platform/Utf.h"

namespace {

// Drives the logger inside the emulated machine and reads its file back through the host path. A
// test that wants plain text puts a .clear marker in the log folder before Init; EnableDebug then
// turns the file on, and SetCallSite supplies the place that the next message reports. The helpers
// split the bytes into lines and take off the time stamp so that the rest can be compared exactly.
// Logger, machine and debug sink are shared by the whole process, so the fixture resets or
// restores them around each test.
constexpr wchar_t kFolder[] = L"C:\\Program Files\\qbinstaller";

class AppLogging : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests count the lines of the log exactly, so each has to start without the files of the
    // one before.
    platform::Machine::instance().reset();
    // The sink can be called from whichever thread logs, hence the lock. It captures this fixture,
    // so it must be taken out before the fixture is destroyed.
    m_previousSink = platform::setDebugOutputSink([this](std::wstring_view text) {
      std::lock_guard lock(m_mutex);
      m_debugOutput.emplace_back(text);
    });
  }
  void TearDown() override {
    // The logger is closed while the sink is still in place, so output during the close still has
    // somewhere to go, and the next test can call Init afresh.
    hlvn_logging::Close();
    platform::setDebugOutputSink(m_previousSink);
  }

  static void marker(const wchar_t* name) {
    const HANDLE file = CreateFileW((std::wstring(kFolder) + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }
  // Empty means either that there is no log file or that nothing is in it, since a stream that
  // failed to open reads as no bytes.
  static std::string logBytes() {
    const auto host = platform::Machine::instance().files().hostPath(std::wstring(kFolder) + L"\\log_qbinstaller.txt");
    if (!host) return {};
    std::ifstream in(*host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Cuts the text at each `end`. Afterwards `at` stands behind the last one, so a half-written
  // last line shows up: "a\nb" gives one line and leaves `at` at 2 of 3.
  static std::vector<std::string> lines(const std::string& text, const std::string& end) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t next; (next = text.find(end, at)) != std::string::npos; at = next + end.size())
      out.push_back(text.substr(at, next - at));
    EXPECT_EQ(at, text.size()) << "a line without its end";
    return out;
  }
  std::vector<std::wstring> debugOutput() {
    std::lock_guard lock(m_mutex);
    return m_debugOutput;
  }

  std::mutex m_mutex;
  std::vector<std::wstring> m_debugOutput;
  platform::DebugOutputSink m_previousSink;
};

const std::regex kStamp(R"(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d,\d{3} )");

// The stamp must stand at the very start of the line; it is 24 characters long with its closing
// space, as in "01-02-2000 10:11:12,345 ".
std::string withoutStamp(const std::string& line) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(line, match, kStamp) && match.position(0) == 0) << line;
  return line.substr(static_cast<std::size_t>(match.length(0)));
}

TEST_F(AppLogging, AClearLogIsPlainUtf8AndGoesToTheDebuggerToo) {
  marker(L".clear");
  hlvn_logging::Init();
  hlvn_logging::EnableDebug(1);
  hlvn_logging::SetThreadName(L"_tWinMain");
  // The site is given with its folders, but the line shows the bare file name. The last argument
  // is the error code: 0 leaves the err= part out, and the 5 below prints err=5.
  hlvn_logging::SetCallSite(L"wWinMain", L"d:\\src\\QBInstaller\\QBInstaller.cpp", 42, nullptr, 0);
  LogFormat(L"Start %s %d", L"Gr\u00FC\u00DFe", 7);
  hlvn_logging::SetCallSite(L"CQBInstallWizard::Run", L"Wizard.cpp", 7, nullptr, 5);
  hlvn_logging::Message(L"denied");
  const auto file = lines(logBytes(), "\n");
  ASSERT_EQ(file.size(), 2u);
  // The literal is split before "e 7" because a hex escape takes in each hex digit that follows,
  // and "\x9Fe" would be read as one number.
  EXPECT_EQ(withoutStamp(file[0]), "[qbinstaller] [_tWinMain] QBInstaller.cpp:42 [wWinMain] - Start Gr\xC3\xBC\xC3\x9F" "e 7");
  EXPECT_EQ(withoutStamp(file[1]), "[qbinstaller] [_tWinMain] Wizard.cpp:7 [CQBInstallWizard::Run] err=5 - denied");
  const auto output = debugOutput();
  ASSERT_EQ(output.size(), 2u);
  // An exact match also shows that the debugger's copy carries no line end, unlike the file.
  EXPECT_EQ(withoutStamp(platform::toUtf8(output[1])), "[qbinstaller] [_tWinMain] Wizard.cpp:7 [CQBInstallWizard::Run] err=5 - denied");
}

TEST_F(AppLogging, AScrambledLogIsUndoneByTheSameXorIntoUtf8Lines) {
  hlvn_logging::Init();
  hlvn_logging::EnableDebug(1);
  std::thread([] {  // a thread without a name
    hlvn_logging::SetCallSite(L"f", L"a.cpp", 1, nullptr, 0);
    hlvn_logging::Message(L"\u65E5\u672C secret-free text");
  }).join();
  const std::string scrambled = logBytes();
  ASSERT_FALSE(scrambled.empty());
  EXPECT_EQ(scrambled.find("secret-free"), std::string::npos);
  // XOR with the same key undoes itself, so the function that scrambles also restores.
  const std::string clear = ScrambledPatternLayout::scramble(scrambled);
  // Scrambled lines end in "\r\n" under the XOR, while the plain log ends its lines in "\n".
  const auto file = lines(clear, "\r\n");
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(withoutStamp(file[0]), "[qbinstaller] [Unknown] a.cpp:1 [f] - \xE6\x97\xA5\xE6\x9C\xAC secret-free text");
  EXPECT_TRUE(debugOutput().empty());
  // iconv, an outside referee, reads the restored bytes as UTF-8.
  const auto restored = platform::Machine::instance().files().hostPath(std::wstring(kFolder) + L"\\restored.txt");
  ASSERT_TRUE(restored);
  // The temporary stream closes at the end of this statement, so the bytes are on disk before
  // iconv opens the file.
  std::ofstream(*restored, std::ios::binary) << clear;
  const std::string command = "iconv -f UTF-8 -t UTF-16LE '" + restored->string() + "' > /dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(AppLogging, EveryThreadsLineCarriesItsOwnNameAndCallSite) {
  marker(L".clear");
  hlvn_logging::Init();
  hlvn_logging::EnableDebug(1);
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  // Static, so the lambda can use the arrays without capturing them; `t` is copied, because the
  // loop variable changes while the threads run.
  static const wchar_t* names[kThreads] = {L"T0", L"T1", L"T2", L"T3"};
  static const wchar_t* functions[kThreads] = {L"F0", L"F1", L"F2", L"F3"};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      hlvn_logging::SetThreadName(names[t]);
      // The first name stays: had this one replaced it, the lines would not match the pattern
      // below.
      hlvn_logging::SetThreadName(L"ignored");
      for (int i = 0; i < kLines; ++i) {
        hlvn_logging::SetCallSite(functions[t], L"w.cpp", t, nullptr, 0);
        LogFormat(L"line %d", i);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto file = lines(logBytes(), "\n");
  // 4 threads with 200 lines each must give 800 whole lines, none lost or run together. Their
  // order among the threads is left open.
  ASSERT_EQ(file.size(), static_cast<std::size_t>(kThreads * kLines));
  const std::regex shape(R"(\[qbinstaller\] \[T(\d)\] w\.cpp:(\d) \[F(\d)\] - line \d+)");
  for (const auto& line : file) {
    std::smatch match;
    const std::string rest = withoutStamp(line);
    ASSERT_TRUE(std::regex_match(rest, match, shape)) << rest;
    // Name, line number and function all carry the thread's digit, so a name or call site taken
    // from another thread shows as unequal digits.
    EXPECT_EQ(match[1], match[2]);
    EXPECT_EQ(match[1], match[3]);
  }
}

TEST_F(AppLogging, LinesOfAtMost16384CharactersAreLogged) {
  marker(L".clear");
  hlvn_logging::Init();
  hlvn_logging::EnableDebug(1);
  hlvn_logging::SetCallSite(L"f", L"a.cpp", 1, nullptr, 0);
  const std::wstring fits(16384, L'a');
  const std::wstring over(16385, L'b');
  LogFormat(L"%s", fits.c_str());
  LogFormat(L"%s", over.c_str());
  // An empty text is refused as well, so together with the 16385 characters it makes the two
  // errors counted below.
  LogFormat(L"%s", L"");
  const auto file = lines(logBytes(), "\n");
  ASSERT_EQ(file.size(), 1u);
  // All 16384 characters arrive after the stamp and call site, so the limit applies to the message
  // and not to the finished line.
  EXPECT_NE(file[0].find(std::string(16384, 'a')), std::string::npos);
  const auto output = debugOutput();
  EXPECT_EQ(std::count(output.begin(), output.end(), L"Error in LogFormat"), 2);
}

TEST_F(AppLogging, NothingIsWrittenAfterCloseAndASecondRunAppends) {
  marker(L".clear");
  hlvn_logging::Init();
  hlvn_logging::EnableDebug(1);
  hlvn_logging::SetCallSite(L"f", L"a.cpp", 1, nullptr, 0);
  hlvn_logging::Message(L"first run");
  EXPECT_EQ(hlvn_logging::Close(), 0);
  hlvn_logging::Message(L"after close");
  hlvn_logging::Init();
  hlvn_logging::EnableDebug(1);
  hlvn_logging::Message(L"second run");
  hlvn_logging::SetLogFolder("C:\\elsewhere");  // too late: the file is open
  hlvn_logging::Message(L"still here");
  const auto file = lines(logBytes(), "\n");
  // Three lines: the first run's is still there, and the message sent after Close is not.
  ASSERT_EQ(file.size(), 3u);
  EXPECT_NE(file[0].find("first run"), std::string::npos);
  EXPECT_NE(file[1].find("second run"), std::string::npos);
  EXPECT_NE(file[2].find("still here"), std::string::npos);
}

TEST_F(AppLogging, WithoutTheDebugSwitchOrAFittingPathNoFileIsWritten) {
  marker(L".clear");
  hlvn_logging::Init();
  hlvn_logging::SetCallSite(L"f", L"a.cpp", 1, nullptr, 0);
  hlvn_logging::Message(L"dropped");
  EXPECT_TRUE(logBytes().empty());
  hlvn_logging::Close();

  hlvn_logging::Init();
  hlvn_logging::EnableDebug(1);
  // The folder is 3 + 240 = 243 characters, which CreateDirectoryW still accepts. With the
  // backslash and the 19 characters of log_qbinstaller.txt it comes to 263, past the 260 of
  // MAX_PATH.
  const std::string deep = "C:\\" + std::string(240, 'd');
  ASSERT_TRUE(CreateDirectoryW(platform::fromUtf8(deep).c_str(), nullptr));
  hlvn_logging::SetLogFolder(deep.c_str());  // with the file name past MAX_PATH
  hlvn_logging::Message(L"not cut");
  const auto host = platform::Machine::instance().files().hostPath(platform::fromUtf8(deep));
  ASSERT_TRUE(host);
  // Checks the whole folder, so a log under a shortened name would be found too.
  EXPECT_TRUE(std::filesystem::is_empty(*host));
  // One entry, for "not cut": the earlier "dropped" did not reach the debugger either.
  EXPECT_EQ(debugOutput().size(), 1u);  // the debugger still gets it
}

}  // namespace
