/*
 * Checks printf-style formatting in two layers: the wide and narrow formatters that return a
 * string, then the Windows functions that print into a bounded buffer. The formatter tests mostly
 * build tables of result and expected text; every format call runs while its table is built, and a
 * loop then compares the pairs. The buffer tests run calls on buffers filled with a mark, so they
 * show the return value and also which elements were touched. The machine profile is shared state:
 * the Japanese fixture replaces it for one test and resets it afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>

#include "platform/Format.h"
#include "platform/Machine.h"
#include "win/Printf.h"

namespace {

using namespace std::string_literals;
using platform::formatA;
using platform::formatW;

// UTF-16 code units, one per element (L"" literals hold UTF-32 here).
std::wstring units(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

struct WideCase {
  std::wstring got, expected;
};

struct NarrowCase {
  std::string got, expected;
};

TEST(Format, Integers) {
  // Length modifiers cut the value before it is printed: 70000 as %hd is 70000 - 65536 = 4464,
  // 65537 as %hu is 1, and 200 as %hhd is 200 - 256 = -56. A precision switches off zero padding,
  // so %08.3d of 7 is five spaces and 007, and zero with precision 0 prints no digits. A width of
  // -4 passed through * means left-align in 4, while a precision of -1 counts as none given.
  const WideCase cases[] = {
      {formatW(L"%d|%i|%u", -5, 7, -1), L"-5|7|4294967295"},
      {formatW(L"%x|%X|%o|%#x|%#X|%#o|%#x|%#o", 255, 255, 8, 255, 255, 8, 0, 0), L"ff|FF|10|0xff|0XFF|010|0|0"},
      {formatW(L"[%5d][%-5d][%05d][%+d][% d][%+05d][%-05d]", 42, 42, 42, 42, 42, -42, 42),
       L"[   42][42   ][00042][+42][ 42][-0042][42   ]"},
      {formatW(L"[%.3d][%8.3d][%08.3d][%.0d][%#.3o][%#08x]", 7, 7, 7, 0, 8, 255),
       L"[007][     007][     007][][010][0x0000ff]"},
      {formatW(L"[%*d][%-*d][%.*d][%*d][%.*d]", 4, 1, 4, 1, 3, 1, -4, 1, -1, 5), L"[   1][1   ][001][1   ][5]"},
      {formatW(L"%I64d|%I64u|%I64x|%lld|%llu|%I32d", INT64_MIN, UINT64_MAX, 0x123456789abcdefULL, -1LL, 1ULL << 40, -1),
       L"-9223372036854775808|18446744073709551615|123456789abcdef|-1|1099511627776|-1"},
      // l is 32 bits, as a Windows long.
      {formatW(L"%ld|%lu|%lx|%hd|%hu|%hhd|%zu|%Id", LONG{-2}, DWORD{4000000000u}, DWORD{0xDEADBEEF}, 70000, 65537, 200,
               std::size_t{12}, std::ptrdiff_t{-3}),
       L"-2|4000000000|deadbeef|4464|1|-56|12|-3"},
      {formatW(L"%p|%p|%20p|%-18p|", reinterpret_cast<void*>(0x1234), nullptr, reinterpret_cast<void*>(0xABC),
               reinterpret_cast<void*>(1)),
       L"0000000000001234|0000000000000000|    0000000000000ABC|0000000000000001  |"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Format, LiteralsAndRefusedConversions) {
  // The 99 is a sentinel: it must survive the %n conversion below, which receives this variable's
  // address.
  int written = 99;
  // An unknown conversion such as %y prints its letter without the percent sign, and a lone
  // percent at the end prints nothing.
  const WideCase cases[] = {
      {formatW(L"100%% %y %"), L"100% y "},
      {formatW(L"a%nb%d", &written, 5), L"ab5"},  // %n writes nothing, consumes its pointer
      {formatW(L"no conversions"), L"no conversions"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  EXPECT_EQ(written, 99);
  // %% takes no argument, so the string still pairs with %s.
  EXPECT_EQ(formatA("%d%%%s", 1, "x"), "1%x");
}

// %s expects text of the format's own width and %S the other width; h forces narrow and l or w
// forces wide in either kind of format.
TEST(Format, TextsOfBothWidthsInAWideFormat) {
  const wchar_t* nullWide = nullptr;
  const char* nullNarrow = nullptr;
  const wchar_t unterminated[2] = {L'a', L'b'};
  // A null text prints as (null) and obeys width and precision like other text, so %.3s gives
  // "(nu". The 0 flag pads text with zeros, and a precision of 0 empties a string but not a single
  // character.
  const WideCase cases[] = {
      {formatW(L"%s|%S|%hs|%ls|%ws", L"wide", "narrow", "h", L"l", L"w"), L"wide|narrow|h|l|w"},
      {formatW(L"%c%C%hc%lc%wc", L'w', 'n', 'h', L'l', L'x'), L"wnhlx"},
      {formatW(L"%s|%S|%.3s|%8s", nullWide, nullNarrow, nullWide, nullWide), L"(null)|(null)|(nu|  (null)"},
      {formatW(L"[%6s][%-6s][%.2s][%6.2s][%.0s][%06s]", L"abc", L"abc", L"abc", L"abc", L"abc", L"abc"),
       L"[   abc][abc   ][ab][    ab][][000abc]"},
      {formatW(L"[%3c][%-3c][%.0c]", L'x', L'y', L'z'), L"[  x][y  ][z]"},
      // Precision bounds the read: the argument need not be terminated.
      {formatW(L"%.2s", unterminated), L"ab"},
      {formatW(L"%S|%.3S|%hs", "caf\xE9", "caf\xE9", "\x80"), L"caf\u00E9|caf|\u20AC"},
      {formatW(L"%s", units(u"\U0001F600").c_str()), units(u"\U0001F600")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Format, TextsOfBothWidthsInANarrowFormat) {
  const char unterminated[3] = {'a', 'b', 'c'};
  // The same letters swap meaning here: %s is narrow and %S is wide. Precision counts converted
  // output, so %.3S over four surrogate pairs yields three question marks, and a surrogate without
  // its partner also becomes one.
  const NarrowCase cases[] = {
      {formatA("%s|%S|%hs|%ls|%ws", "narrow", L"wide", "h", L"l", L"w"), "narrow|wide|h|l|w"},
      {formatA("%c%C%hc%lc", 'n', L'w', 'h', L'l'), "nwhl"},
      {formatA("%s|%S", static_cast<const char*>(nullptr), static_cast<const wchar_t*>(nullptr)), "(null)|(null)"},
      {formatA("%.3s|%5.1s", unterminated, "xyz"), "abc|    x"},
      // Wide text in the ANSI code page (1252), '?' for what it lacks.
      {formatA("%S|%C|%C", L"caf\u00E9\u20AC\u0100", L'\u00E9', L'\u4E2D'), "caf\xE9\x80?|\xE9|?"},
      {formatA("%S", std::wstring{L'a', wchar_t(0xDC00)}.c_str()), "a?"},
      // Each surrogate pair is one character: one '?'.
      {formatA("%.3S", units(u"\U0001F600\U0001F600\U0001F600\U0001F600").c_str()), "???"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

// Runs a test under code page 932 instead of the default. The machine is a single shared instance,
// so without the reset in TearDown later tests would convert text with the Japanese code page.
class FormatInJapanese : public testing::Test {
 protected:
  void SetUp() override {
    platform::OsProfile japanese;
    // Must be set before reset, which receives the finished profile.
    japanese.ansiCodePage = 932;
    platform::Machine::instance().reset(japanese);
  }
  void TearDown() override { platform::Machine::instance().reset(); }
};

TEST_F(FormatInJapanese, ConversionsFollowTheAnsiCodePage) {
  // "ab" and two kanji; precision in output units never splits a character.
  const wchar_t* text = L"ab\u65E5\u672C";
  // Each kanji takes two bytes in this code page. Precision 4 fits "ab" and one kanji (2 + 2);
  // precision 3 would leave half a kanji, so the output stops after "ab".
  EXPECT_EQ(formatA("%S|%.4S|%.3S", text, text, text), "ab\x93\xFA\x96\x7B|ab\x93\xFA|ab");
  // In a wide format the output units are wide characters, so precision 3 gives a, b and one kanji
  // although that reads four bytes.
  EXPECT_EQ(formatW(L"%S|%.3S", "ab\x93\xFA\x96\x7B", "ab\x93\xFA\x96\x7B"), L"ab\u65E5\u672C|ab\u65E5");
}

TEST(Format, FloatingPoint) {
  // %g picks its style from the exponent after rounding: 100000 (exponent 5) stays plain at the
  // default precision 6, while 1e6 switches to exponent form. Rounding can carry into a new digit,
  // so 99.95 with three digits is 100. Infinity is padded with spaces even under the 0 flag.
  const WideCase cases[] = {
      {formatW(L"%f|%.2f|%.0f|%#.0f|%10.3f|%-8.1f|%08.2f|%+.1f", 1.5, 3.14159, 2.7, 3.0, -1.0005, 0.26, -3.5, 2.04),
       L"1.500000|3.14|3|3.|    -1.000|0.3     |-0003.50|+2.0"},
      {formatW(L"%e|%E|%.0e|%#.0e|%.3e|%e", 12345.678, 12345.678, 12345.0, 12345.0, 0.0, 1e-300),
       L"1.234568e+04|1.234568E+04|1e+04|1.e+04|0.000e+00|1.000000e-300"},
      {formatW(L"%g|%g|%g|%g|%g|%G|%g|%#g|%.3g|%g", 0.0001, 1e-5, 123456789.0, 100000.0, 1e6, 1e-10, 0.0, 1.0, 99.95,
               9.9999996),
       L"0.0001|1e-05|1.23457e+08|100000|1e+06|1E-10|0|1.00000|100|10"},
      {formatW(L"%f|%F|%e|%5f|%05f|%G|%f", INFINITY, INFINITY, -INFINITY, INFINITY, INFINITY, NAN, -0.0),
       L"inf|INF|-inf|  inf|  inf|NAN|-0.000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);

  // Exact digits, and precision beyond what a double holds.
  const auto big = formatA("%.0f", 1e300);
  EXPECT_EQ(big.size(), 301u);
  // The nearest double to 1e300 is not a power of ten; the digits after the zeros are its exact
  // value, not noise to be rounded away.
  EXPECT_EQ(big.substr(0, 20), "10000000000000000525");
  const auto longFraction = formatA("%.1200f", 0.5);
  // Two characters for "0." plus 1200 decimals.
  EXPECT_EQ(longFraction.size(), 1202u);
  EXPECT_EQ(longFraction, "0.5" + std::string(1199, '0'));
  // One digit, the point, 1100 decimals and the four characters of e+00 make 1106.
  EXPECT_EQ(formatA("%.1100e", 1.0).size(), 1106u);
}

TEST(Format, LongOutputGrowsTheString) {
  const std::wstring word(300, L'x');
  // 300 + 1 + 300 = 601 characters, with no length limit passed by the caller.
  EXPECT_EQ(formatW(L"%s-%s", word.c_str(), word.c_str()), word + L"-" + word);
  EXPECT_EQ(formatA("%600d", 1).size(), 600u);
}

// A buffer whose unwritten elements keep a mark, to show what was written.
template <class Char>
struct Marked {
  Char data[16];
  Marked() { std::fill(std::begin(data), std::end(data), Char('#')); }
  // Up to the first mark, terminators included.
  std::basic_string<Char> written() const {
    // Reading stops at the first mark, so text under test must not contain '#'. Zeros are kept,
    // which makes a written terminator visible in the result.
    std::basic_string<Char> s;
    for (const Char c : data) {
      if (c == Char('#')) break;
      s += c;
    }
    return s;
  }
};

// Gives each call a fresh marked buffer, so one case cannot leave characters behind for the next,
// and pairs the return value with what was written.
template <class Call>
std::pair<int, std::wstring> run(Call call) {
  Marked<wchar_t> b;
  const int result = call(b.data);
  return {result, b.written()};
}

TEST(Printf, ReportsTruncationAsEachWindowsFunction) {
  const wchar_t* f = L"%s";
  const wchar_t* hello = L"hello";
  struct Case {
    const char* what;
    std::pair<int, std::wstring> got;
    int result;
    std::wstring written;
  };
  // "hello" needs six elements with its terminator. At size 5 _snwprintf fills the buffer, returns
  // 5 and writes no terminator, while swprintf_s fails and zeroes the first element, leaving
  // "ello" behind it. _TRUNCATE keeps four characters plus a terminator but still returns -1. The
  // s suffix on the expected literals keeps their embedded zeros.
  const Case cases[] = {
      {"_snwprintf room", run([&](wchar_t* b) { return _snwprintf(b, 6, f, hello); }), 5, L"hello\0"s},
      {"_snwprintf exact", run([&](wchar_t* b) { return _snwprintf(b, 5, f, hello); }), 5, L"hello"},
      {"_snwprintf short", run([&](wchar_t* b) { return _snwprintf(b, 4, f, hello); }), -1, L"hell"},
      {"_snwprintf zero", run([&](wchar_t* b) { return _snwprintf(b, 0, f, hello); }), -1, L""},
      {"swprintf_s room", run([&](wchar_t* b) { return swprintf_s(b, 6, f, hello); }), 5, L"hello\0"s},
      {"swprintf_s exact", run([&](wchar_t* b) { return swprintf_s(b, 5, f, hello); }), -1, L"\0ello"s},
      {"_snwprintf_s truncate", run([&](wchar_t* b) { return _snwprintf_s(b, 5, _TRUNCATE, f, hello); }), -1,
       L"hell\0"s},
      {"_snwprintf_s truncate room", run([&](wchar_t* b) { return _snwprintf_s(b, 6, _TRUNCATE, f, hello); }), 5,
       L"hello\0"s},
      {"_snwprintf_s count", run([&](wchar_t* b) { return _snwprintf_s(b, 10, 3, f, hello); }), -1, L"hel\0"s},
      {"_snwprintf_s count fits", run([&](wchar_t* b) { return _snwprintf_s(b, 10, 5, f, hello); }), 5, L"hello\0"s},
      {"_snwprintf_s too small", run([&](wchar_t* b) { return _snwprintf_s(b, 5, 5, f, hello); }), -1, L"\0ello"s},
      {"StringCchPrintfW short", run([&](wchar_t* b) { return static_cast<int>(StringCchPrintfW(b, 5, f, hello)); }),
       STRSAFE_E_INSUFFICIENT_BUFFER, L"hell\0"s},
      {"StringCchPrintfW room", run([&](wchar_t* b) { return static_cast<int>(StringCchPrintfW(b, 6, f, hello)); }), 0,
       L"hello\0"s},
      {"StringCchPrintfW zero", run([&](wchar_t* b) { return static_cast<int>(StringCchPrintfW(b, 0, f, hello)); }),
       STRSAFE_E_INVALID_PARAMETER, L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.first, c.result) << c.what;
    EXPECT_EQ(c.got.second, c.written) << c.what;
  }
}

TEST(Printf, NarrowFormsAndSizeQueries) {
  Marked<char> b;
  EXPECT_EQ(_snprintf(b.data, 3, "%d", 12345), -1);
  EXPECT_EQ(b.written(), "123");
  Marked<char> s;
  EXPECT_EQ(sprintf_s(s.data, 4, "%d", 12345), -1);
  EXPECT_EQ(errno, ERANGE);
  // The literal is split because "\0234" would be read as the octal escape \023 followed by 4.
  EXPECT_EQ(s.written(),
            "\0"
            "234"s);  // emptied, nothing past the size
  Marked<char> t;
  EXPECT_EQ(_snprintf_s(t.data, 4, _TRUNCATE, "%s", "abcdef"), -1);
  EXPECT_EQ(t.written(), "abc\0"s);

  // A null buffer with size 0 asks for the length and gets it; a real buffer with size 0 gets -1,
  // as the table above shows.
  EXPECT_EQ(_snwprintf(nullptr, 0, L"%d", 12345), 5);
  EXPECT_EQ(_snprintf(nullptr, 0, "%s%s", "ab", "cd"), 4);
  // A width far beyond the buffer costs no memory.
  wchar_t w[8];
  EXPECT_EQ(_snwprintf(w, 8, L"%*d", 1000000000, 1), -1);
  // The length is passed explicitly because the truncated output fills all eight elements and has
  // no terminator.
  EXPECT_EQ(std::wstring(w, 8), L"        ");
  EXPECT_EQ(swprintf_s(nullptr, 4, L"x"), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(Printf, ArrayFormsTakeTheArraySize) {
  wchar_t small[4];
  EXPECT_EQ(swprintf_s(small, L"%d", 123), 3);
  EXPECT_EQ(std::wstring(small), L"123");
  // Four digits need five elements, so the call fails and empties the array instead of keeping
  // "123".
  EXPECT_EQ(swprintf_s(small, L"%d", 1234), -1);
  EXPECT_EQ(small[0], L'\0');
  EXPECT_EQ(_snwprintf_s(small, _TRUNCATE, L"%s", L"abcdef"), -1);
  EXPECT_EQ(std::wstring(small), L"abc");
  char narrow[4];
  EXPECT_EQ(sprintf_s(narrow, "%s", "ab"), 2);
  EXPECT_EQ(_snprintf_s(narrow, _TRUNCATE, "%s", "abcdef"), -1);
  EXPECT_EQ(std::string(narrow), "abc");

  // wsprintfW: at most the array, and at most 1024 elements.
  WCHAR four[4];
  // Truncation is reported here as the number of characters stored, not as -1.
  EXPECT_EQ(wsprintfW(four, L"%s", L"abcdef"), 3);
  EXPECT_EQ(std::wstring(four), L"abc");
  static WCHAR large[2048];
  const std::wstring text(2000, L'y');
  // 2000 characters would fit the array, so only the 1024-element limit cuts the text: 1023
  // characters and a terminator.
  EXPECT_EQ(wsprintfW(large, L"%s", text.c_str()), 1023);
  EXPECT_EQ(std::wstring(large), text.substr(0, 1023));
}

}  // namespace
