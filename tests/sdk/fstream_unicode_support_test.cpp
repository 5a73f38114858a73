/*
 * Checks the streams that open files by wide name, from mode flags to bytes on disk. The table
 * test asks detail::fopenModeText directly for the text of each flag set. The fixture tests then
 * open real streams with such flags and watch is_open(), fail() and the content, after SetUp has
 * reset the shared platform Machine.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Machine.h"
#include "vorn/FStreamUnicodeSupport.h"

namespace {

using namespace vorn;
using std::ios_base;

TEST(FStreamUnicodeSupport, ModeTextsOfTheRunTime) {
  struct Case {
    ios_base::openmode mode;
    const wchar_t* text;  // null: no text, the stream stays unopened
  };
  // Adding trunc to out changes nothing, as "w" already truncates, and ate leaves no trace in the
  // text: out | binary | ate gives "wb".
  const Case cases[] = {
      {ios_base::in, L"r"},
      {ios_base::out, L"w"},
      {ios_base::out | ios_base::trunc, L"w"},
      {ios_base::in | ios_base::out, L"r+"},
      {ios_base::out | ios_base::app, L"a"},
      {ios_base::in | ios_base::out | ios_base::app, L"a+"},
      {ios_base::in | ios_base::out | ios_base::trunc, L"w+"},
      {ios_base::in | ios_base::out | ios_base::binary, L"r+b"},
      {ios_base::in | ios_base::binary, L"rb"},
      {ios_base::out | ios_base::binary | ios_base::ate, L"wb"},
      {ios_base::in | ios_base::trunc, nullptr},
      {ios_base::app, nullptr},
      {ios_base::binary, nullptr},
  };
  for (const Case& c : cases) {
    const wchar_t* text = detail::fopenModeText(c.mode);
    if (c.text) {
      ASSERT_NE(text, nullptr) << c.text;
      EXPECT_STREQ(text, c.text);
    } else {
      EXPECT_EQ(text, nullptr) << static_cast<int>(c.mode);
    }
  }
}

class FileStreams : public ::testing::Test {
 protected:
  void SetUp() override { platform::Machine::instance().reset(); }
};

TEST_F(FileStreams, WriteReadAndAppendThroughAWideName) {
  const wchar_t* name = L"C:\\caf\u00E9 \u20AC.bin";
  {
    fstream_unicode out(name, ios_base::out | ios_base::binary);
    ASSERT_TRUE(out.is_open());
    out << "first";
  }
  {
    // With in | out the mode text is "r+b", which keeps the existing bytes, and ate moves to the
    // end. Plain out would open with "wb" and lose "first".
    fstream_unicode appended(name, ios_base::in | ios_base::out | ios_base::binary | ios_base::ate);
    ASSERT_TRUE(appended.is_open());
    appended << "|second";
  }
  ifstream_unicode in(name, ios_base::in | ios_base::binary);
  ASSERT_TRUE(in.is_open());
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "first|second");
  in.close();
  EXPECT_FALSE(in.is_open());
}

TEST_F(FileStreams, AFileThatCannotBeOpenedLeavesTheStreamFailed) {
  ifstream_unicode missing(L"C:\\no such folder\\file.bin", ios_base::in | ios_base::binary);
  EXPECT_FALSE(missing.is_open());
  EXPECT_TRUE(missing.fail());

  // This flag pair has no mode text, so the open must fail whatever the path names.
  ifstream_unicode badMode(L"C:\\file.bin", ios_base::in | ios_base::trunc);
  EXPECT_FALSE(badMode.is_open());
  EXPECT_TRUE(badMode.fail());
}

}  // namespace
