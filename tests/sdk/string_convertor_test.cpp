#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Machine.h"
#include "vorn/StringConvertor.h"
#include "vorn/StringConvertorFactory.h"
#include "vorn/WideToNarrow.h"

namespace {

using namespace vorn;

struct ToolResult {
  bool ok;
  std::string output;
};

// A new empty file of its own (tests of this file may run in parallel).
std::string uniqueTempFile() {
  std::string path = ::testing::TempDir() + "sdk_string_convertor_XXXXXX";
  const int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  close(fd);
  return path;
}

// Runs `command` with `input` as its standard input; its standard output and
// whether it exited with 0.
ToolResult runTool(const std::string& command, const std::string& input) {
  const std::string in = uniqueTempFile();
  const std::string out = uniqueTempFile();
  std::ofstream(in, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));
  const int status = std::system(("(" + command + ") < '" + in + "' > '" + out + "' 2>/dev/null").c_str());
  std::ifstream result(out, std::ios::binary);
  ToolResult tool{WIFEXITED(status) && WEXITSTATUS(status) == 0,
                  std::string(std::istreambuf_iterator<char>(result), std::istreambuf_iterator<char>())};
  std::remove(in.c_str());
  std::remove(out.c_str());
  return tool;
}

// UTF-16 code units as UTF-16LE bytes.
std::string littleEndian(const std::wstring& units) {
  std::string bytes;
  for (wchar_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
  }
  return bytes;
}

std::wstring fromLittleEndian(const std::string& bytes) {
  std::wstring units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return units;
}

TEST(TUTFConversionPolicy, WideToUtf8AgreesWithIconv) {
  const std::wstring cases[] = {
      L"Language",
      L"caf\u00E9 \u20AC \uFFFD",
      L"\xD83D\xDE00 pair",  // U+1F600
      L"\xDC00",             // lone low surrogate
      L"x\xD800",            // high surrogate at the end
      L"\xD800" L"A",        // high surrogate before a non-surrogate
      L"\xDC00\xD800",       // reversed pair
  };
  for (const std::wstring& text : cases) {
    const ToolResult expected = runTool("iconv -f UTF-16LE -t UTF-8", littleEndian(text));
    const CUTF8Convertor convertor(text.c_str());
    EXPECT_EQ(convertor.getStatus(), expected.ok ? STATUS_OK : STATUS_INTERNAL_ERROR) << expected.output;
    if (expected.ok) {
      EXPECT_EQ(std::string(convertor.getData()), expected.output);
      EXPECT_EQ(convertor.getSize(), expected.output.size());
    }
  }
  // Elements above 0xFFFF are no UTF-16 code units.
  EXPECT_EQ(CUTF8Convertor(L"\U0001F600").getStatus(), STATUS_INTERNAL_ERROR);
  EXPECT_EQ(CUTF8Convertor(nullptr).getStatus(), STATUS_INTERNAL_ERROR);
}

TEST(TUTFConversionPolicy, Utf8ToWideAgreesWithIconv) {
  const std::string cases[] = {
      "Language",
      "caf\xC3\xA9 \xE2\x82\xAC",
      "\xF0\x9F\x98\x80",      // U+1F600, a surrogate pair
      "\xF4\x8F\xBF\xBF",      // U+10FFFF, the last code point
      "\xC0\xAF",              // overlong forms
      "\xE0\x80\xAF",
      "\xF0\x80\x80\xAF",
      "\xED\xA0\x80",          // an encoded surrogate
      "\xF4\x90\x80\x80",      // above 0x10FFFF
      "\xF5\x80\x80\x80",
      "\xC3(",                 // bad continuation byte
      "\x80",                  // continuation without a lead byte
      "ab\xE2\x82",            // cut at the end
      "\xF0\x9F\x98",
  };
  for (const std::string& text : cases) {
    const ToolResult expected = runTool("iconv -f UTF-8 -t UTF-16LE", text);
    const CUTF16Convertor convertor(text.c_str());
    EXPECT_EQ(convertor.getStatus(), expected.ok ? STATUS_OK : STATUS_INTERNAL_ERROR) << text;
    if (expected.ok) {
      EXPECT_EQ(std::wstring(convertor.getData()), fromLittleEndian(expected.output)) << text;
    }
  }
}

class CodePageConvertor : public ::testing::Test {
 protected:
  void SetUp() override { platform::Machine::instance().reset(); }  // ANSI code page 1252
};

TEST_F(CodePageConvertor, ConvertsInTheAnsiCodePage) {
  const auto empty = CreateCharStringConvertor(L"");
  EXPECT_EQ(empty->getStatus(), STATUS_OK);
  EXPECT_STREQ(empty->getData(), "");
  EXPECT_EQ(empty->getSize(), 0u);

  const auto narrow = CreateCharStringConvertor(L"Caf\u00E9");
  EXPECT_EQ(narrow->getStatus(), STATUS_OK);
  EXPECT_STREQ(narrow->getData(), "Caf\xE9");
  EXPECT_EQ(narrow->getSize(), 4u);

  const auto wide = CreateWCharStringConvertor("Caf\xE9");
  EXPECT_EQ(wide->getStatus(), STATUS_OK);
  EXPECT_STREQ(wide->getData(), L"Caf\u00E9");
  EXPECT_EQ(wide->getSize(), 4u);

  // Ordinary text takes the system's replacement of what the page lacks.
  const auto lossy = CreateCharStringConvertor(L"a\u0101");
  EXPECT_EQ(lossy->getStatus(), STATUS_OK);
  EXPECT_STREQ(lossy->getData(), "a?");

  EXPECT_EQ(CreateCharStringConvertor(nullptr)->getStatus(), STATUS_INTERNAL_ERROR);
  EXPECT_EQ(CreateWCharStringConvertor(nullptr)->getStatus(), STATUS_INTERNAL_ERROR);
}

TEST_F(CodePageConvertor, PasswordFormIsSixteenZeroPaddedBytesOrAFailure) {
  struct Case {
    const wchar_t* password;
    STATUS status;
    const char* bytes;  // 16 bytes when the status is 0
  };
  const Case cases[] = {
      {L"abc", STATUS_OK, "abc\0\0\0\0\0\0\0\0\0\0\0\0\0"},
      {L"", STATUS_OK, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"},
      {L"0123456789abcdef", STATUS_OK, "0123456789abcdef"},  // no terminator
      {L"caf\u00E9", STATUS_OK, "caf\xE9\0\0\0\0\0\0\0\0\0\0\0\0"},
      // Cutting would let the 16-byte prefix log in.
      {L"0123456789abcdefX", STATUS_INTERNAL_ERROR, nullptr},
      // Replacing would make "p?ss" and "p\u0101ss" one password.
      {L"p\u0101ss", STATUS_INTERNAL_ERROR, nullptr},
      {nullptr, STATUS_INTERNAL_ERROR, nullptr},
  };
  for (const Case& c : cases) {
    const auto convertor = CreatePasswordConvertor(c.password);
    EXPECT_EQ(convertor->getStatus(), c.status) << (c.password ? c.password : L"(null)");
    EXPECT_EQ(convertor->getSize(), KAV_PASSWORD_LEN);
    if (c.bytes) {
      EXPECT_EQ(std::string(convertor->getData(), 16), std::string(c.bytes, 16));
    }
  }
}

TEST(CStringToMD5ConversionPolicy, DigestIsMd5sumOfTheUtf16LeBytesWithTheirTerminator) {
  struct Case {
    const wchar_t* password;
    const char* utf8;
  };
  const Case cases[] = {
      {L"", ""},
      {L"password", "password"},
      {L"Caf\u00E9 \u20AC", "Caf\xC3\xA9 \xE2\x82\xAC"},
      {L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    // iconv makes the UTF-16LE bytes, printf the terminator's two bytes.
    const ToolResult expected = runTool("{ iconv -f UTF-8 -t UTF-16LE; printf '\\0\\0'; } | md5sum", c.utf8);
    ASSERT_TRUE(expected.ok);
    const CMD5Convertor digest(c.password);
    ASSERT_EQ(digest.getStatus(), STATUS_OK);
    ASSERT_EQ(digest.getSize(), MD5_DIGEST_LEN);
    char hex[2 * MD5_DIGEST_LEN + 1];
    for (std::size_t i = 0; i < MD5_DIGEST_LEN; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest.getData()[i]);
    EXPECT_EQ(std::string(hex), expected.output.substr(0, 32)) << c.utf8;
  }
  EXPECT_EQ(CMD5Convertor(nullptr).getStatus(), STATUS_INTERNAL_ERROR);
}

TEST_F(CodePageConvertor, WideToNarrowGivesEmptyTextWhenTheSystemFails) {
  EXPECT_EQ(WideToNarrow(L"caf\u00E9", CP_UTF8), "caf\xC3\xA9");
  EXPECT_EQ(NarrowToWide("caf\xC3\xA9", CP_UTF8), L"caf\u00E9");
  EXPECT_EQ(WideToNarrow(L"caf\u00E9", CP_ACP), "caf\xE9");
  EXPECT_EQ(WideToNarrow(L"", CP_UTF8), "");
  EXPECT_EQ(WideToNarrow(L"text", 12345), "");
  EXPECT_EQ(NarrowToWide("text", 12345), L"");
}

}  // namespace
