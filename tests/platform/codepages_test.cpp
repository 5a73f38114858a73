/*
 * Checks the Win32 text conversions in two ways: table by table against the iconv program, and
 * case by case against expected values written here. Most tests go through toWide and toBytes,
 * which ask for the size, convert into a buffer of that size and hand back the text or the last
 * error. The iconv tests put one sequence on a line and match results by index, so both sides must
 * keep the same order and count. Tests that change the machine's ANSI code page restore it when
 * they end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/Machine.h"
#include "platform/Utf.h"
#include "win/CodePages.h"
#include "win/Errors.h"

namespace {

using namespace std::string_literals;

// UTF-16 code units, one per element (L"" literals hold UTF-32 here).
std::wstring units(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

struct Wide {
  bool ok;
  std::wstring text;
  DWORD error;
};

// Clears the last error first, so a stale code cannot pass for this call's own. Empty input comes
// back as not ok, because the call refuses a length of 0.
Wide toWide(UINT cp, std::string_view bytes, DWORD flags = 0) {
  SetLastError(0);
  const int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n == 0) return {false, {}, GetLastError()};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
  return {true, out, 0};
}

struct Narrow {
  bool ok;
  std::string text;
  BOOL usedDefault;
  DWORD error;
};

Narrow toBytes(UINT cp, std::wstring_view text, DWORD flags = 0, const char* defaultChar = nullptr) {
  SetLastError(0);
  // Starts as neither TRUE nor FALSE, so a call that leaves the flag alone shows. It stays -1 for
  // UTF-8, where passing the pointer is itself an error.
  BOOL used = -1;
  BOOL* usedOut = cp == CP_UTF8 ? nullptr : &used;
  const int length = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(cp, flags, text.data(), length, nullptr, 0, defaultChar, usedOut);
  if (n == 0) return {false, {}, used, GetLastError()};
  std::string out(static_cast<std::size_t>(n), '\0');
  EXPECT_EQ(WideCharToMultiByte(cp, flags, text.data(), length, out.data(), n, defaultChar, usedOut), n);
  return {true, out, used, 0};
}

// Runs the iconv program; -c drops what it cannot convert.
std::string runIconv(const std::string& args, const std::string& input) {
  // The process id keeps test processes that run at the same time from sharing a file.
  const auto file = std::filesystem::temp_directory_path() / ("qb_codepages_" + std::to_string(::getpid()));
  // The temporary stream closes at the end of this statement, so the data is on file before iconv
  // opens it.
  std::ofstream(file, std::ios::binary) << input;
  std::string output;
  if (FILE* pipe = ::popen(("iconv -c " + args + " < " + file.string()).c_str(), "r")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
    ::pclose(pipe);
  }
  std::filesystem::remove(file);
  return output;
}

// Keeps empty pieces and drops whatever follows the last separator: "a\n\nb\n" gives "a", "" and
// "b". An input ending in a separator thus yields one piece per line.
template <class Text>
std::vector<Text> split(const Text& s, typename Text::value_type separator) {
  std::vector<Text> parts;
  std::size_t at = 0;
  for (std::size_t next; (next = s.find(separator, at)) != Text::npos; at = next + 1)
    parts.push_back(s.substr(at, next - at));
  return parts;
}

// Joins bytes low one first, so FB 30 becomes 0x30FB. The unsigned casts stop bytes from 0x80 up
// from sign-extending into the high half; an odd last byte is ignored.
std::wstring fromUtf16le(const std::string& bytes) {
  std::wstring out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    out += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
  return out;
}

// Writes the low 16 bits of each element, so the text must already be UTF-16 units rather than
// UTF-32.
std::string toUtf16le(std::wstring_view text) {
  std::string out;
  for (const wchar_t u : text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  }
  return out;
}

// Bytes that Windows maps and the C library's converters leave open.
struct WindowsOnly {
  unsigned char byte;
  wchar_t unit;
};

struct Table {
  UINT cp;
  const char* iconvName;
  // Left out of both iconv comparisons and checked by MapsWindowsOnlyBytesBothWays instead.
  std::vector<WindowsOnly> windowsOnly;
  int minimumCharacters;  // guards against a table that failed to load
};

// For the single-byte pages the minimum is exact: 256 bytes less the newline gives 255 for 437,
// and less the five bytes listed gives 250 for 1252. Adding a Windows-only byte there means
// lowering the minimum.
const Table kTables[] = {
    {1252, "CP1252", {{0x81, 0x81}, {0x8D, 0x8D}, {0x8F, 0x8F}, {0x90, 0x90}, {0x9D, 0x9D}}, 250},
    {437, "CP437", {}, 255},
    {932, "CP932", {{0x80, 0x80}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}}, 7000},
    {936, "CP936", {{0xFF, 0xF8F5}}, 21000},
};

void PrintTo(const Table& t, std::ostream* os) { *os << "cp" << t.cp; }

// Matches single bytes only; a pair that begins with a listed byte is still compared.
bool isWindowsOnly(const Table& t, std::string_view bytes) {
  for (const auto& w : t.windowsOnly)
    if (bytes.size() == 1 && static_cast<unsigned char>(bytes[0]) == w.byte) return true;
  return false;
}

class CodePageTable : public testing::TestWithParam<Table> {};

// Every single byte and every lead-trail pair, against iconv.
TEST_P(CodePageTable, DecodesEverySequenceAsIconv) {
  const Table& t = GetParam();
  std::vector<std::string> sequences;
  // The newline is the line separator, and a lead byte alone would take the newline after it as
  // its trail, so both are left out.
  for (int b = 0; b < 256; ++b)
    if (b != '\n' && !IsDBCSLeadByteEx(t.cp, static_cast<BYTE>(b))) sequences.push_back(std::string(1, char(b)));
  for (int lead = 0x80; lead < 256; ++lead) {
    if (!IsDBCSLeadByteEx(t.cp, static_cast<BYTE>(lead))) continue;
    // Starting at 0x40 also keeps the newline out of the pairs, so each sequence stays on one
    // line.
    for (int trail = 0x40; trail < 256; ++trail)
      if (trail != 0x7F) sequences.push_back({char(lead), char(trail)});
  }
  std::string input;
  for (const auto& s : sequences) input += s + '\n';
  const auto lines = split(fromUtf16le(runIconv("-f "s + t.iconvName + " -t UTF-16LE", input)), L'\n');
  // With -c a sequence iconv cannot read leaves an empty or shortened line, but its newline
  // survives. If the counts differ, the index no longer pairs the two results; a missing iconv
  // also stops here, with no lines.
  ASSERT_EQ(lines.size(), sequences.size());

  int characters = 0;
  for (std::size_t i = 0; i < sequences.size(); ++i) {
    const auto& bytes = sequences[i];
    if (isWindowsOnly(t, bytes)) continue;
    // The strict flag makes an unassigned sequence fail instead of reading as a replacement
    // character, which would look like a successful decode.
    const auto ours = toWide(t.cp, bytes, MB_ERR_INVALID_CHARS);
    const auto& theirs = lines[i];
    if (ours.ok) {
      ++characters;
      EXPECT_EQ(ours.text, theirs) << t.cp << " sequence " << std::hex << int(static_cast<unsigned char>(bytes[0]));
    } else {
      // iconv drops the pair, or the lead byte alone and reads the trail.
      const bool dropped = theirs.empty() || theirs == toWide(t.cp, bytes.substr(1)).text;
      // For a single byte, substr(1) is empty and toWide returns empty text, so the byte passes
      // only if iconv dropped it.
      EXPECT_TRUE(dropped) << t.cp << " invalid sequence read by iconv";
    }
  }
  EXPECT_GE(characters, t.minimumCharacters);
}

// Every BMP character, against iconv. Characters that iconv writes with a
// best-fit substitute (bytes that read back as another character) are '?'.
TEST_P(CodePageTable, EncodesEveryCharacterAsIconv) {
  const Table& t = GetParam();
  std::wstring characters;
  // The loop ends because wchar_t is wider than 16 bits here; a 16-bit counter would wrap to 0.
  // Surrogates are skipped, as alone they are not characters.
  for (wchar_t u = 1; u < 0x10000; ++u) {
    if (u == L'\n' || (u >= 0xD800 && u <= 0xDFFF)) continue;
    bool windowsOnly = false;
    for (const auto& w : t.windowsOnly) windowsOnly |= w.unit == u;
    if (!windowsOnly) characters += u;
  }
  std::wstring input;
  // Braces make a two-element string; parentheses would mean u copies of the newline.
  for (const wchar_t u : characters) input += std::wstring{u, L'\n'};
  const auto lines = split(runIconv("-f UTF-16LE -t "s + t.iconvName, toUtf16le(input)), '\n');
  ASSERT_EQ(lines.size(), characters.size());

  for (std::size_t i = 0; i < characters.size(); ++i) {
    const auto ours = toBytes(t.cp, std::wstring(1, characters[i]));
    ASSERT_TRUE(ours.ok);
    // The flag tells a real question mark from a substituted one: '?' itself encodes as "?" with
    // the flag clear and is compared with iconv here.
    if (!ours.usedDefault) {
      EXPECT_EQ(ours.text, lines[i]) << t.cp << " U+" << std::hex << int(characters[i]);
    } else {
      EXPECT_EQ(ours.text, "?");
      // An iconv line that reads back as the same character means our table lacks a mapping. An
      // empty line, or one that reads back as something else, is a drop or a best fit and agrees
      // with our '?'.
      const auto readBack = lines[i].empty() ? Wide{} : toWide(t.cp, lines[i], MB_ERR_INVALID_CHARS);
      EXPECT_TRUE(lines[i].empty() || (readBack.ok && readBack.text != std::wstring(1, characters[i])))
          << t.cp << " misses U+" << std::hex << int(characters[i]);
    }
  }
}

TEST_P(CodePageTable, MapsWindowsOnlyBytesBothWays) {
  const Table& t = GetParam();
  for (const auto& w : t.windowsOnly) {
    const std::string byte(1, static_cast<char>(w.byte));
    EXPECT_EQ(toWide(t.cp, byte, MB_ERR_INVALID_CHARS).text, std::wstring(1, w.unit));
    EXPECT_EQ(toBytes(t.cp, std::wstring(1, w.unit)).text, byte);
  }
}

// Names the instances cp1252, cp437 and so on; the suffixes must stay unique, so a code page can
// appear in the table once.
INSTANTIATE_TEST_SUITE_P(All, CodePageTable, testing::ValuesIn(kTables),
                         [](const auto& info) { return "cp" + std::to_string(info.param.cp); });

// One U+FFFD replaces the longest start of a sequence that could still have become valid. F0 9F 98
// is such a start and gives one, while in ED A0 80 the A0 cannot follow ED, so each byte gives its
// own.
TEST(Utf8, DecodesIllFormedInputAsWindows) {
  struct Case {
    std::string bytes;
    std::u16string expected;
    bool valid;
  };
  // The split literals are needed because a hex escape takes every hex digit after it: "\x82a"
  // would be read as one escape.
  const Case cases[] = {
      {"A\xC3\xA9", u"A\u00E9", true},
      {"\xF0\x9F\x98\x80", u"\U0001F600", true},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
      {"\xEF\xBF\xBD", u"\uFFFD", true},
      {"\xC0\xAF", u"\uFFFD\uFFFD", false},                      // overlong '/'
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},            // overlong, three bytes
      {"\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // overlong, four bytes
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},            // a surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // above U+10FFFF
      {"\xF5\x80", u"\uFFFD\uFFFD", false},
      {"a\xE2\x82", u"a\uFFFD", false},  // cut at the end: one replacement
      {"\xE2\x82"
       "a",
       u"\uFFFDa", false},
      {"\xF0\x9F\x98", u"\uFFFD", false},
      {"\x80\xBF", u"\uFFFD\uFFFD", false},
      {"\xFF", u"\uFFFD", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const auto replaced = toWide(CP_UTF8, c.bytes);
    ASSERT_TRUE(replaced.ok);
    EXPECT_EQ(replaced.text, units(c.expected));
    // The platform's own converter must replace ill-formed bytes exactly as the Win32 call does.
    EXPECT_EQ(platform::fromUtf8(c.bytes), units(c.expected));
    const auto strict = toWide(CP_UTF8, c.bytes, MB_ERR_INVALID_CHARS);
    EXPECT_EQ(strict.ok, c.valid);
    if (!c.valid) {
      EXPECT_EQ(strict.error, ERROR_NO_UNICODE_TRANSLATION);
    }
  }
}

TEST(Utf8, EncodesLoneSurrogatesAsReplacement) {
  struct Case {
    std::wstring text;
    std::string expected;
    bool valid;
  };
  // units() turns the emoji into its two surrogates, which encode as one four-byte sequence. The
  // same code point held in a single element is refused, although wchar_t has room for it.
  const Case cases[] = {
      {units(u"\u00E9\u20AC"), "\xC3\xA9\xE2\x82\xAC", true},
      {units(u"\U0001F600"), "\xF0\x9F\x98\x80", true},
      {{wchar_t(0xD800), L'a'},
       "\xEF\xBF\xBD"
       "a",
       false},
      {{wchar_t(0xDC00)}, "\xEF\xBF\xBD", false},
      {{wchar_t(0xDC00), wchar_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD", false},  // reversed pair
      {{L'x', wchar_t(0xDBFF)}, "x\xEF\xBF\xBD", false},
      {{wchar_t(0x1F600)}, "\xEF\xBF\xBD", false},  // not a UTF-16 code unit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.expected));
    EXPECT_EQ(toBytes(CP_UTF8, c.text).text, c.expected);
    EXPECT_EQ(platform::toUtf8(c.text), c.expected);
    const auto strict = toBytes(CP_UTF8, c.text, WC_ERR_INVALID_CHARS);
    EXPECT_EQ(strict.ok, c.valid);
    if (!c.valid) {
      EXPECT_EQ(strict.error, ERROR_NO_UNICODE_TRANSLATION);
    }
  }
}

// With -1 the terminator is converted and counted: three characters plus NUL make 4 units, and
// back in UTF-8 1 + 1 + 2 + 1 = 5 bytes. An explicit length of 4 covers the text alone and gives
// 3.
TEST(CodePageBuffers, SizeQueryCountsTheTerminatorOfMinusOne) {
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab\xC3\xA9", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab\xC3\xA9", 4, nullptr, 0), 3);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"ab\u00E9", -1, nullptr, 0, nullptr, nullptr), 5);

  wchar_t wide[4];
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab\xC3\xA9", -1, wide, 4), 4);
  EXPECT_EQ(std::wstring(wide, 4), L"ab\u00E9\0"s);
  char narrow[5];
  // In 1252 the accented letter takes one byte, so 4 of the 5 are used.
  ASSERT_EQ(WideCharToMultiByte(1252, 0, L"ab\u00E9", -1, narrow, 5, nullptr, nullptr), 4);
  EXPECT_EQ(std::string(narrow, 4), "ab\xE9\0"s);
}

TEST(CodePageBuffers, ShortOutputFailsWithoutWritingPastIt) {
  wchar_t wide[8];
  // The filler shows writes past the stated size: "abcd" with its terminator needs 5 elements, 4
  // are offered, and wide[4] must stay '#'.
  std::fill(std::begin(wide), std::end(wide), L'#');
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcd", -1, wide, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(wide[4], L'#');

  // A pair of code units needs two elements.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, wide, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  char narrow[8];
  std::fill(std::begin(narrow), std::end(narrow), '#');
  SetLastError(0);
  // The euro sign takes three UTF-8 bytes, so a size of 2 fails and 3 just fits.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u20AC", 1, narrow, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(narrow[2], '#');
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u20AC", 1, narrow, 3, nullptr, nullptr), 3);
  EXPECT_EQ(narrow[3], '#');
}

struct Outcome {
  int result;
  DWORD error;
};

// Captures the error straight after the call, before another call can change it.
template <class Call>
Outcome outcome(Call call) {
  SetLastError(0);
  const int result = call();
  return {result, GetLastError()};
}

TEST(CodePageArguments, RefusesWhatWindowsRefuses) {
  wchar_t wide[8];
  char narrow[8];
  BOOL used;
  struct Case {
    const char* what;
    Outcome got;
    DWORD error;
  };
  // The calls run while this array is being built; the loop below only compares the stored
  // outcomes.
  const Case cases[] = {
      {"null source", outcome([&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, wide, 8); }),
       ERROR_INVALID_PARAMETER},
      {"empty source", outcome([&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 8); }),
       ERROR_INVALID_PARAMETER},
      {"length below -1", outcome([&] { return MultiByteToWideChar(CP_UTF8, 0, "a", -2, wide, 8); }),
       ERROR_INVALID_PARAMETER},
      {"negative output size", outcome([&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 1, wide, -1); }),
       ERROR_INVALID_PARAMETER},
      {"null output", outcome([&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 1, nullptr, 8); }),
       ERROR_INVALID_PARAMETER},
      {"unknown code page", outcome([&] { return MultiByteToWideChar(1251, 0, "a", 1, wide, 8); }),
       ERROR_INVALID_PARAMETER},
      {"composite", outcome([&] { return MultiByteToWideChar(1252, MB_COMPOSITE, "a", 1, wide, 8); }),
       ERROR_INVALID_FLAGS},
      {"UTF-8 precomposed", outcome([&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, wide, 8); }),
       ERROR_INVALID_FLAGS},
      {"overlap", outcome([&] { return MultiByteToWideChar(1252, 0, reinterpret_cast<char*>(wide), 4, wide, 8); }),
       ERROR_INVALID_PARAMETER},
      {"null wide source",
       outcome([&] { return WideCharToMultiByte(1252, 0, nullptr, 1, narrow, 8, nullptr, nullptr); }),
       ERROR_INVALID_PARAMETER},
      {"unknown code page", outcome([&] { return WideCharToMultiByte(1251, 0, L"a", 1, narrow, 8, nullptr, nullptr); }),
       ERROR_INVALID_PARAMETER},
      {"UTF-8 with default", outcome([&] { return WideCharToMultiByte(CP_UTF8, 0, L"a", 1, narrow, 8, "?", nullptr); }),
       ERROR_INVALID_PARAMETER},
      {"UTF-8 with used flag",
       outcome([&] { return WideCharToMultiByte(CP_UTF8, 0, L"a", 1, narrow, 8, nullptr, &used); }),
       ERROR_INVALID_PARAMETER},
      {"strict 1252",
       outcome([&] { return WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, L"a", 1, narrow, 8, nullptr, nullptr); }),
       ERROR_INVALID_FLAGS},
      {"UTF-8 best fit", outcome([&] {
         // The flag is refused for UTF-8 only; DefaultChar passes it to the other code pages and
         // expects success.
         return WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, L"a", 1, narrow, 8, nullptr, nullptr);
       }),
       ERROR_INVALID_FLAGS},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.result, 0) << c.what;
    EXPECT_EQ(c.got.error, c.error) << c.what;
  }
}

TEST(DefaultChar, StandsForWhatTheCodePageLacks) {
  struct Case {
    UINT cp;
    std::wstring text;
    const char* defaultChar;
    std::string expected;
    BOOL used;
  };
  // The default replaces a character, not a unit, so a surrogate pair gives a single '?'. The flag
  // reports that a default was used: the euro sign sets it in 437, but not in 1252 or 936, which
  // both encode it as 0x80.
  const Case cases[] = {
      {1252, L"a\u0100b", nullptr, "a?b", TRUE},
      {1252, L"a\u0100b", "*", "a*b", TRUE},
      {1252, L"caf\u00E9\u20AC", nullptr, "caf\xE9\x80", FALSE},
      {1252, {L'a', wchar_t(0xD800)}, nullptr, "a?", TRUE},  // lone surrogate
      {1252, units(u"\U0001F600"), nullptr, "?", TRUE},      // one character, one default
      {437, L"\u00C7\u2591\u20AC", nullptr, "\x80\xB0?", TRUE},
      {932, L"\u65E5\u672C\u00E9", nullptr, "\x93\xFA\x96\x7B?", TRUE},
      {932, L"\u00E9", "\x81\x48", "\x81\x48", TRUE},  // a double-byte default
      {936, L"\u4E2D\u6587\u20AC", nullptr, "\xD6\xD0\xCE\xC4\x80", FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.expected));
    // The default goes into the size query as well, since a double-byte one makes a single missing
    // character take two bytes.
    const auto result = toBytes(c.cp, c.text, 0, c.defaultChar);
    EXPECT_EQ(result.text, c.expected);
    EXPECT_EQ(result.usedDefault, c.used);
    // No best-fit mapping either way.
    EXPECT_EQ(toBytes(c.cp, c.text, WC_NO_BEST_FIT_CHARS, c.defaultChar).text, c.expected);
  }
}

TEST(DoubleByte, IllFormedInputReadsAsTheReplacement) {
  struct Case {
    UINT cp;
    std::string bytes;
    std::wstring expected;
  };
  // The replacement depends on the code page: U+30FB for 932 and '?' for 936. A byte that cannot
  // be a trail is kept and read again as a character of its own.
  const Case cases[] = {
      {932, "a\x82", L"a\u30FB"},  // lead byte at the end
      {932,
       "\x82"
       "0",
       L"\u30FB0"},                  // a digit cannot be a trail byte
      {932, "\x85\x40", L"\u30FB"},  // an unassigned pair takes both bytes
      {936, "\x81", L"?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(toWide(c.cp, c.bytes).text, c.expected);
    const auto strict = toWide(c.cp, c.bytes, MB_ERR_INVALID_CHARS);
    EXPECT_FALSE(strict.ok);
    EXPECT_EQ(strict.error, ERROR_NO_UNICODE_TRANSLATION);
  }
}

class AnsiCodePage : public testing::Test {
 protected:
  // The machine is shared by the process, so a code page left set would change CP_ACP for later
  // tests.
  void TearDown() override { platform::Machine::instance().reset(); }

  static void use(UINT cp) {
    platform::OsProfile profile;
    profile.ansiCodePage = cp;
    platform::Machine::instance().reset(profile);
  }
};

TEST_F(AnsiCodePage, FollowsTheMachineProfile) {
  struct Case {
    UINT ansi, oem;
    std::wstring text;
    std::string bytes;
    BOOL leadByte81;
  };
  // The 932 text mixes widths: two double-byte characters, then a half-width one stored as the
  // single byte B6.
  const Case cases[] = {
      {1252, 437, L"caf\u00E9", "caf\xE9", FALSE},
      {932, 932, L"\u65E5\u672C\uFF76", "\x93\xFA\x96\x7B\xB6", TRUE},
      {936, 936, L"\u4E2D\u6587", "\xD6\xD0\xCE\xC4", TRUE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ansi);
    use(c.ansi);
    EXPECT_EQ(GetACP(), c.ansi);
    // use() sets just the ANSI page, yet the OEM page must match it: 437 beside 1252, and the same
    // number for 932 and 936.
    EXPECT_EQ(GetOEMCP(), c.oem);
    EXPECT_EQ(IsDBCSLeadByte(0x81), c.leadByte81);
    EXPECT_EQ(toBytes(CP_ACP, c.text).text, c.bytes);
    EXPECT_EQ(toWide(CP_ACP, c.bytes).text, c.text);
    EXPECT_EQ(toWide(CP_THREAD_ACP, c.bytes).text, c.text);
  }
}

TEST_F(AnsiCodePage, UnsupportedCodePageFails) {
  // The profile accepts a page that has no table; the failure appears when CP_ACP is resolved for
  // a conversion, while the lead-byte query simply answers no.
  use(1251);
  const auto result = toWide(CP_ACP, "abc");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(IsDBCSLeadByteEx(CP_ACP, 0x81));
}

}  // namespace
