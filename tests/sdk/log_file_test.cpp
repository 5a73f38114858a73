/*
 * Checks the file output of the logger from name patterns up to the SDK's own log. The LogFile
 * tests write lines on a reset machine and judge the result by what the folder holds; where
 * contents are compared, the outputs are destroyed first, so their files are done with. The last
 * tests start and stop the whole SDK in a child process, which prints the files it finds to stderr
 * for the parent to match.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>
#include <windows.h>

#include "TestSupport.h"
#include "logger/Log.h"
#include "logger/LogOutputFile.h"
#include "platform/Machine.h"
#include "vorn/SDK.h"

namespace {

using namespace vorn;

// Takes the full year and a month from 1, where std::tm wants years since 1900 and months from 0.
std::tm at(int year, int month, int day, int hour, int minute, int second) {
  std::tm when{};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  // timegm and gmtime_r both work in UTC, so the trip there and back leaves the given time
  // unchanged in any time zone.
  std::time_t t = timegm(&when);
  gmtime_r(&t, &when);  // fills the day of the week and of the year
  return when;
}

struct File {
  std::string name;
  std::string content;
};

// The files of `folder` matching `mask`, in name order, with their bytes.
std::vector<File> filesIn(const std::wstring& folder, const wchar_t* mask = L"*.log") {
  std::vector<File> files;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + mask).c_str(), &data);
  // No match is reported as an invalid handle and gives an empty list, as does a folder that is
  // not there.
  if (find == INVALID_HANDLE_VALUE) return files;
  do {
    // In a do-while loop continue jumps to the condition, so the search still moves on past a
    // folder.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    File file{std::string(data.cFileName, data.cFileName + wcslen(data.cFileName)), {}};
    // Sharing for writing lets this open a log that its writer still holds open.
    HANDLE h = CreateFileW((folder + data.cFileName).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    char buffer[4096];
    DWORD read = 0;
    // A file that cannot be opened skips the loop and is still listed, with empty content.
    while (h != INVALID_HANDLE_VALUE && ReadFile(h, buffer, sizeof buffer, &read, nullptr) && read > 0)
      file.content.append(buffer, read);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    files.push_back(file);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return files;
}

// Day, month, year, time and counter. The time has one to six digits because its parts are not
// padded.
const std::regex kLogName(R"([0-9]{1,2}-[0-9]{1,2}-[0-9]{4}--[0-9]{1,6}--[0-9]+\.log)");

class LogFile : public testing::Test {
 protected:
  void SetUp() override {
    platform::Machine::instance().reset();
    // Fails if the folder exists already, so each test is certain to begin with an empty one.
    ASSERT_TRUE(CreateDirectoryW(L"C:\\logs", nullptr));
  }
};

TEST(CLogOutputFileName, ExpandsThePattern) {
  unsigned counter = 0;
  const std::tm when = at(2008, 12, 17, 9, 30, 5);
  // Hour 9, minute 30 and second 5 run together as 9305 without padding. The counter is passed by
  // reference and goes up with each name that uses it, so the next call gives 1.
  EXPECT_EQ(CLogOutputFile::expandName(CLogOutputFile::NAME_PATTERN, when, counter), "17-12-2008--9305--0.log");
  EXPECT_EQ(CLogOutputFile::expandName(CLogOutputFile::NAME_PATTERN, when, counter), "17-12-2008--9305--1.log");
  EXPECT_EQ(counter, 2u);
  // The day of the year counts from 0, so 17 December of a leap year is 351, and weekday 3 is
  // Wednesday. Unknown escapes, a doubled percent sign and a lone one at the end are copied as
  // they stand.
  EXPECT_EQ(CLogOutputFile::expandName("%o/%w/%q/%%/%", when, counter), "351/3/%q/%%/%");
  EXPECT_EQ(CLogOutputFile::expandName("%y%n%d%h%m%s", at(2009, 1, 2, 0, 0, 0), counter), "200912000");
}

TEST(CLogOutputFileFolder, EndsWithABackslash) {
  CLogOutputFile output;
  EXPECT_EQ(output.folder(), "./");
  output.setFolder("C:\\logs");
  EXPECT_EQ(output.folder(), "C:\\logs\\");
  output.setFolder("C:\\logs\\");
  EXPECT_EQ(output.folder(), "C:\\logs\\");
  // A null folder is ignored and the last one stays.
  output.setFolder(nullptr);
  EXPECT_EQ(output.folder(), "C:\\logs\\");
}

TEST_F(LogFile, WritesUtf8LinesToOneDatedFile) {
  {
    CLogOutputFile output;
    output.setFolder("C:\\logs");
    output.output(LOG_INFO, L"first line");
    output.output(LOG_INFO, L"zweite Zeile \u00e4\u20ac");
  }
  const auto files = filesIn(L"C:\\logs\\");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].name, kLogName)) << files[0].name;
  // Lines end in CR LF, and the text is stored as UTF-8: two bytes for the a umlaut, three for the
  // euro sign.
  EXPECT_EQ(files[0].content, "first line\r\nzweite Zeile \xc3\xa4\xe2\x82\xac\r\n");
}

TEST_F(LogFile, NeverOverwritesAnExistingLog) {
  // Another run took the names of this second and the next ones.
  const std::time_t now = std::time(nullptr);
  // Takes the counter 0 name of four seconds in a row, so the outputs below meet a taken name even
  // if the clock ticks on. Local time is used because the names must equal those the output forms.
  for (std::time_t t = now; t < now + 4; ++t) {
    std::tm when{};
    localtime_r(&t, &when);
    unsigned counter = 0;
    const std::string name = "C:\\logs\\" + CLogOutputFile::expandName(CLogOutputFile::NAME_PATTERN, when, counter);
    HANDLE h = CreateFileW(std::wstring(name.begin(), name.end()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, "earlier run\r\n", 13, &written, nullptr);
    CloseHandle(h);
  }
  {
    CLogOutputFile first;
    CLogOutputFile second;  // a second process, whose counter also starts at 0
    first.setFolder("C:\\logs");
    second.setFolder("C:\\logs");
    first.output(LOG_INFO, L"first");
    second.output(LOG_INFO, L"second");
  }
  const auto files = filesIn(L"C:\\logs\\");
  // The four earlier files and one for each output. Fewer would mean that a file was overwritten
  // or shared.
  ASSERT_EQ(files.size(), 6u);
  int earlier = 0;
  std::vector<std::string> contents;
  for (const auto& f : files) {
    EXPECT_TRUE(std::regex_match(f.name, kLogName)) << f.name;
    if (f.content == "earlier run\r\n")
      ++earlier;
    else
      contents.push_back(f.content);
  }
  EXPECT_EQ(earlier, 4);
  // The files come in name order, so this also checks that the later log sorts after the earlier
  // one.
  EXPECT_EQ(contents, (std::vector<std::string>{"first\r\n", "second\r\n"}));
}

TEST_F(LogFile, LimitsRotateAndReuseTheOldestSlot) {
  {
    CLogOutputFile output;
    output.setFolder("C:\\logs");
    output.setLineLimit(2);
    output.setFileCountLimit(2);
    for (const wchar_t* line : {L"1", L"2", L"3", L"4", L"5"}) output.output(LOG_INFO, line);
  }
  std::vector<std::string> contents;
  for (const auto& f : filesIn(L"C:\\logs\\")) contents.push_back(f.content);
  // Sorted by content, so the test does not depend on which names the files got.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"3\r\n4\r\n", "5\r\n"}));
}

TEST_F(LogFile, ByteLimitCountsTwoBytesACharacter) {
  {
    CLogOutputFile output;
    output.setFolder("C:\\logs");
    // "abc" counts 6 and "d" brings it to 8, which still fits; "e" then opens a new file. Line
    // ends are not counted: with them "abc" alone would come to 10.
    output.setByteLimit(8);
    for (const wchar_t* line : {L"abc", L"d", L"e"}) output.output(LOG_INFO, line);  // 6, then 8 bytes
  }
  std::vector<std::string> contents;
  for (const auto& f : filesIn(L"C:\\logs\\")) contents.push_back(f.content);
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"abc\r\nd\r\n", "e\r\n"}));
}

TEST_F(LogFile, AFolderThatCannotBeWrittenLosesTheLinesQuietly) {
  CLogOutputFile output;
  output.setFolder("C:\\missing");
  output.output(LOG_INFO, L"lost");
  // A second line after the failed first one must be just as harmless, and neither call may create
  // the folder.
  output.output(LOG_INFO, L"lost too");
  EXPECT_EQ(GetFileAttributesW(L"C:\\missing"), INVALID_FILE_ATTRIBUTES);
}

// The SDK's file output opens its file at its first line, once per process:
// each registry setting is tried in a child process.
void startWithLogFilePath(const wchar_t* path, bool terminated) {
  platform::Machine::instance().reset();
  CreateDirectoryW(L"C:\\logs", nullptr);
  // The default folder is relative, so this decides where the log lands when no path is set or the
  // path is refused.
  SetCurrentDirectoryW(L"C:\\");
  if (path) sdktest::setUserString(L"LogFilePath", path, terminated);
  // Capturing starts before init because the complaint about a bad path is written during init.
  sdktest::DebugCapture capture;
  // Exit code 2 fails the parent's check for 0, so a failed start cannot pass as a result.
  if (SDK::init(0, LOG_ALL_LEVELS) != STATUS_OK) std::exit(2);
  VORN_LOG(LOG_ERROR, "a line for the file");
  SDK::fini();
  // Both folders are listed, so a log in the wrong one shows up in the output.
  for (const wchar_t* folder : {L"C:\\logs\\", L"C:\\"})
    for (const auto& f : filesIn(folder))
      std::fprintf(stderr, "%ls%s: %zu lines%s\n", folder, f.name.c_str(),
                   static_cast<std::size_t>(std::count(f.content.begin(), f.content.end(), '\n')),
                   f.content.find("a line for the file\r\n") != std::string::npos ? ", with the line" : "");
  for (const auto& line : capture.linesWith(L"illegal log file path"))
    std::fprintf(stderr, "%ls\n", line.c_str());
  // EXPECT_EXIT needs the process to end here; returning would fail the test.
  std::exit(0);
}

TEST(LogFilePath, ChoosesTheFolderOfTheSdkLog) {
  // In this style the child runs the test program afresh, so no log has been opened in it before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string name = "[0-9-]+--[0-9]+--0\\.log: [0-9]+ lines, with the line";
  // Anchored at both ends: exactly one file, and no complaint about the path after it.
  EXPECT_EXIT(startWithLogFilePath(L"C:\\logs", true), testing::ExitedWithCode(0), "^C:\\\\logs\\\\" + name + "\n$");
  // Case and a closing backslash make no difference; the listing still finds the log in the same
  // folder.
  EXPECT_EXIT(startWithLogFilePath(L"c:\\LOGS\\", true), testing::ExitedWithCode(0), "^C:\\\\logs\\\\" + name);
  EXPECT_EXIT(startWithLogFilePath(L"C:\\logs", false), testing::ExitedWithCode(0), "^C:\\\\logs\\\\" + name);
  // No setting: the current folder.
  EXPECT_EXIT(startWithLogFilePath(nullptr, true), testing::ExitedWithCode(0), "^C:\\\\" + name + "\n$");
}

TEST(LogFilePath, AFolderThatIsNotThereIsReportedAndIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(startWithLogFilePath(L"C:\\missing", true), testing::ExitedWithCode(0),
              "^C:\\\\[0-9-]+--[0-9]+--0\\.log.*\n.*\\]: SDK::init\\(\\) - illegal log file path\n$");
  // Longer than the setting's 255 characters: not read at all.
  const std::wstring tooLong = L"C:\\logs\\" + std::wstring(250, L'x');
  // 8 characters and 250 more make 258. The log goes to the current folder as if nothing were set,
  // and the closing anchor shows that no complaint is written either.
  EXPECT_EXIT(startWithLogFilePath(tooLong.c_str(), true), testing::ExitedWithCode(0),
              "^C:\\\\[0-9-]+--[0-9]+--0\\.log: [0-9]+ lines, with the line\n$");
}

}  // namespace
