/*
 * Checks how a log record becomes a line and which outputs receive it. A CLogMessage carries the
 * fixed facts and the formatted text; the handler drops it by level, expands its pattern and
 * passes the line to the outputs registered for that level. Most tests use a handler of their own
 * with a recording output, so lines can be compared whole. The last test goes through the handler
 * shared by the process, because the logging macros write there, and its pattern stays changed
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

#include "TestSupport.h"
#include "logger/Log.h"
#include "logger/LogHandler.h"
#include "logger/LogMessage.h"
#include "logger/LogOutputDebugout.h"
#include "logger/LogOutputStream.h"
#include "vorn/LogLevel.h"

namespace {

using namespace vorn;
using sdktest::RecordingOutput;

// 17 December 2008, 09:30:05 UTC.
constexpr std::time_t kWhen = 1229506205;

class LoggerTest : public testing::Test {
 protected:
  // Times are written in local time, so the zone is fixed to UTC for the expected strings to hold
  // on any machine. tzset makes the runtime take up the new value.
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    tzset();
  }

  // The constructor takes time, line, thread, error code, source file and channel; the expected
  // lines below show 42 for %L and 1234 for %t.
  CLogMessage message(DWORD level, const char* text) {
    CLogMessage record(kWhen, 42, 1234, ENOENT, ".\\source\\SDK", "VORN");
    // The text goes in as an argument, so a percent sign in it is not read as a format. %s takes a
    // wide string here, hence the widening.
    record.format(level, "%s", widen(text).c_str());
    return record;
  }
  // Widens byte by byte, which is right for ASCII only.
  static std::wstring widen(const char* text) { return std::wstring(text, text + std::strlen(text)); }

  CLogHandler handler;
  RecordingOutput output;
};

TEST_F(LoggerTest, PatternEscapesExpand) {
  const struct {
    const char* pattern;
    std::wstring line;
  } cases[] = {
      {"[%C] [%t][%T]: %M", L"[VORN] [1234][09:30:05]: hello"},
      {"%D", L"Dec 17 2008"},
      {"%L|%N|%P", L"42|.\\source\\SDK|WARNING"},
      {"%m", widen(std::strerror(ENOENT))},
      {"%p", std::to_wstring(GetCurrentProcessId())},
      {"%Q %%", L"%Q %%"},
      {"end %", L"end %"},
      {"", L""},
      {"[%p:%t] | %M", L"[" + std::to_wstring(GetCurrentProcessId()) + L":1234] | hello"},
  };
  handler.addOutput("capture", &output, LOG_ALL_LEVELS);
  for (const auto& c : cases) {
    // The pattern is applied when a record is logged, so one handler and one output serve all the
    // cases.
    handler.setPattern(c.pattern);
    output.lines.clear();
    handler.log(message(LOG_WARNING, "hello"));
    // An empty pattern still gives one line, an empty one.
    ASSERT_EQ(output.lines.size(), 1u) << c.pattern;
    EXPECT_EQ(output.lines[0], c.line) << c.pattern;
  }
}

TEST_F(LoggerTest, StartsWithEveryLevelAndTheDefaultPattern) {
  EXPECT_EQ(handler.mask(), 0xFFFFFFFFu);
  EXPECT_EQ(handler.pattern(), "[%p:%t] | %M");
}

TEST_F(LoggerTest, SingleDigitDaysArePaddedAsTheRuntimeDoes) {
  handler.addOutput("capture", &output, LOG_ALL_LEVELS);
  handler.setPattern("%D %T");
  // Ten days of 86400 seconds earlier is 7 December at the same time of day. The day is padded
  // with a space, not a zero.
  CLogMessage record(kWhen - 10 * 86400, 1, 1, 0, "f", "VORN");  // 7 December
  record.format(LOG_ERROR, "x");
  handler.log(record);
  ASSERT_EQ(output.lines.size(), 1u);
  EXPECT_EQ(output.lines[0], L"Dec  7 2008 09:30:05");
}

TEST_F(LoggerTest, LevelNames) {
  handler.addOutput("capture", &output, LOG_ALL_LEVELS);
  handler.setPattern("%P");
  const wchar_t* names[] = {L"TRACE",   L"DEBUG", L"INFO",     L"NOTICE", L"WARNING",
                            L"STARTUP", L"ERROR", L"CRITICAL", L"ALERT",  L"EMERGENCY"};
  // Levels are single bits, from 1 for TRACE to 512 for EMERGENCY, so the shift walks them in the
  // order of the names.
  for (DWORD i = 0; i < 10; ++i) handler.log(message(1u << i, "x"));
  ASSERT_EQ(output.lines.size(), 10u);
  for (DWORD i = 0; i < 10; ++i) EXPECT_EQ(output.lines[i], names[i]);
}

// A record passes two filters: the handler's mask first, then the levels its output was registered
// with.
TEST_F(LoggerTest, MaskFiltersLevelsAndOutputsGetOnlyTheirLevels) {
  RecordingOutput errorsOnly;
  ASSERT_TRUE(handler.addOutput("all", &output, LOG_ALL_LEVELS));
  ASSERT_TRUE(handler.addOutput("errors", &errorsOnly, LOG_ERROR));
  // The handler starts with all levels on, so they are cleared before one is set.
  handler.clearMask(0xFFFFFFFF);
  handler.setMask(LOG_ERROR);
  handler.log(message(LOG_INFO, "info"));
  handler.log(message(LOG_ERROR, "error"));
  EXPECT_EQ(output.lines.size(), 1u);
  ASSERT_EQ(errorsOnly.lines.size(), 1u);
  EXPECT_EQ(errorsOnly.levels[0], LOG_ERROR);

  handler.setMask(LOG_INFO);
  handler.log(message(LOG_INFO, "info"));
  EXPECT_EQ(output.lines.size(), 2u);
  // INFO now passes the mask, but this output was registered for errors only and stays at one
  // line.
  EXPECT_EQ(errorsOnly.lines.size(), 1u);
}

TEST_F(LoggerTest, RegistrationsAreFirstComeAndNeedLevels) {
  RecordingOutput second;
  EXPECT_TRUE(handler.addOutput("VORN_SDK_LOG", &output, LOG_ALL_LEVELS));
  // A name already in use is refused and the first output keeps it. No levels or a null output are
  // refused too, so `second` stays empty below.
  EXPECT_FALSE(handler.addOutput("VORN_SDK_LOG", &second, LOG_ALL_LEVELS));
  EXPECT_FALSE(handler.addOutput("other", &second, 0));
  EXPECT_FALSE(handler.addOutput("other", nullptr, LOG_ALL_LEVELS));
  handler.log(message(LOG_ERROR, "x"));
  EXPECT_EQ(output.lines.size(), 1u);
  EXPECT_TRUE(second.lines.empty());
}

TEST_F(LoggerTest, LinesAreCutToTheBufferAndPatternsToTheirLimit) {
  handler.addOutput("capture", &output, LOG_ALL_LEVELS);
  handler.setPattern("%M%M%M");
  // The text is cut to TEXT_SIZE - 1 characters, which leaves room for the closing zero. The
  // pattern asks for it three times, yet the line is no longer than one copy, so the line buffer
  // has the same limit.
  const std::string longText(CLogMessage::TEXT_SIZE + 100, 'x');
  handler.log(message(LOG_ERROR, longText.c_str()));
  ASSERT_EQ(output.lines.size(), 1u);
  EXPECT_EQ(output.lines[0], std::wstring(CLogMessage::TEXT_SIZE - 1, L'x'));

  handler.setPattern(std::string(300, 'a').c_str());
  EXPECT_EQ(handler.pattern(), std::string(256, 'a'));
  // A null pattern leaves the current one in place.
  handler.setPattern(nullptr);
  EXPECT_EQ(handler.pattern(), std::string(256, 'a'));
}

TEST_F(LoggerTest, DisabledOutputsAndNullLinesWriteNothing) {
  output.setEnabled(false);
  output.output(LOG_ERROR, L"x");
  output.setEnabled(true);
  output.output(LOG_ERROR, nullptr);
  EXPECT_TRUE(output.lines.empty());
}

// Eight threads log 200 records each through one handler into one stream, which must end up with
// 1600 unbroken lines.
TEST_F(LoggerTest, ConcurrentRecordsAreWholeLines) {
  std::wostringstream stream;
  CLogOutputStream streamOutput(&stream);
  handler.addOutput("stream", &streamOutput, LOG_ALL_LEVELS);
  handler.setPattern("<%t:%M>");
  constexpr int kThreads = 8;
  constexpr int kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) {
        // The loop index stands in for the thread id, so the line names its thread twice, once by
        // the pattern and once in the text.
        CLogMessage record(kWhen, 1, static_cast<DWORD>(t), 0, "f", "VORN");
        record.format(LOG_INFO, "record %d of thread %d", i, t);
        handler.log(record);
      }
    });
  // The stream may be read only after every writer has finished.
  for (auto& t : threads) t.join();
  std::wistringstream lines(stream.str());
  // The back reference requires both thread numbers to agree, so a line mixed from two records
  // fails even if it looks well formed.
  const std::wregex whole(LR"(<(\d+):record \d+ of thread \1>)");
  int count = 0;
  for (std::wstring line; std::getline(lines, line); ++count) ASSERT_TRUE(std::regex_match(line, whole)) << line;
  EXPECT_EQ(count, kThreads * kRecords);
}

TEST_F(LoggerTest, FormatUsesTheWindowsDialect) {
  CLogMessage record(kWhen, 1, 1, 0, "f", "VORN");
  // %s is wide, %hs narrow and %I64d takes 64 bits. %5.2s takes two characters and pads them to
  // five on the left, which with the space before it makes four blanks ahead of "ab".
  record.format(LOG_INFO, "%s=%d %hs %I64d %5.2s|", L"wide", -7, "narrow", 1LL << 40, L"abc");
  EXPECT_STREQ(record.text(), L"wide=-7 narrow 1099511627776    ab|");
}

TEST_F(LoggerTest, StreamOutputSkipsAFailedStream) {
  std::wostringstream stream;
  CLogOutputStream streamOutput(&stream);
  streamOutput.output(LOG_INFO, L"one");
  // A stream in a failed state is passed over, and the line is lost rather than kept for later.
  stream.setstate(std::ios::failbit);
  streamOutput.output(LOG_INFO, L"two");
  stream.clear();
  EXPECT_EQ(stream.str(), L"one\n");
  // An output without a stream accepts lines and drops them.
  CLogOutputStream nowhere(nullptr);
  nowhere.output(LOG_INFO, L"lost");
}

TEST_F(LoggerTest, DebuggerOutputEndsEachLine) {
  sdktest::DebugCapture capture;
  CLogOutputDebugout debugger;
  debugger.output(LOG_INFO, L"first");
  debugger.output(LOG_INFO, L"second");
  // Two separate entries appear only if each line was ended; otherwise the capture would hold them
  // as one.
  EXPECT_EQ(capture.lines(), (std::vector<std::wstring>{L"first", L"second"}));
}

TEST_F(LoggerTest, FailedChecksAreLoggedAsAlertsAndExecutionGoesOn) {
  // Registered with the process's handler for good, so it is never freed.
  static RecordingOutput& records = *new RecordingOutput;
  CLogHandler& logger = CLogHandlerSingleton::instance();
  logger.addOutput("kav_assert test", &records, LOG_ALL_LEVELS);
  logger.setPattern("%P %M");
  logger.setMask(0xFFFFFFFF);
  // The failing check must stay on the very next line, because its line number is part of the
  // expected text.
  const int line = __LINE__ + 1;
  kav_assert(1 + 1 == 3);
  kav_assert(2 + 2 == 4);
  // The true check wrote nothing, and reaching this point shows that the failed one did not stop
  // the program.
  ASSERT_EQ(records.lines.size(), 1u);
  EXPECT_EQ(records.lines[0], L"ALERT kav_assert --- [1 + 1 == 3] (" + widen(__FILE__) + L":" +
                                 std::to_wstring(line) + L")");

  VORN_LOG(LOG_DEBUG, "value %s[%d]", L"text", 5);
  ASSERT_EQ(records.lines.size(), 2u);
  EXPECT_EQ(records.lines[1], L"DEBUG value text[5]");
  logger.clearMask(LOG_DEBUG);
  VORN_LOG(LOG_DEBUG, "hidden");
  EXPECT_EQ(records.lines.size(), 2u);
  // The handler outlives this test, so the level is switched on again for whatever runs next.
  logger.setMask(LOG_DEBUG);
}

}  // namespace
