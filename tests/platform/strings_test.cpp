/*
 * Checks the Windows string functions from win/Strings.h against tables of calls and the outcomes
 * they must have. The bounded wide copies go through copyCase, which gives the call a fresh marked
 * Destination and records the result, the text left behind and whether anything past the size
 * changed; the test's loop then compares these with the expectations. The comparisons, case
 * mappings and number conversions are called directly and need no such buffer. The tests share no
 * state but errno, which is set to 0 before a call whenever its value is checked afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <iterator>
#include <string>

#include "win/Strings.h"

namespace {

using namespace std::string_literals;

// A destination of 4 elements inside 8, the rest marked, to show what a copy
// wrote and that it wrote nothing past the size it was given.
struct Destination {
  static constexpr std::size_t kSize = 4;
  wchar_t data[8];
  // A null initial leaves all eight elements marked. Otherwise the terminator is copied too, if it
  // comes within four elements: L"ab" gives a, b, 0, #, while L"abcd" fills all four and leaves no
  // terminator, which the "cat unterminated" case needs.
  explicit Destination(const wchar_t* initial) {
    std::fill(std::begin(data), std::end(data), L'#');
    for (std::size_t i = 0; initial && i < kSize; ++i)
      if (!(data[i] = initial[i])) break;
  }
  // Stops at a mark as well as at a zero, so a buffer that was never written or never terminated
  // still yields a bounded string. Test texts must therefore not contain '#'.
  std::wstring text() const {
    std::wstring s;
    for (const wchar_t c : data) {
      if (c == 0 || c == L'#') break;
      s += c;
    }
    return s;
  }
  bool untouchedPastSize() const {
    return std::all_of(data + kSize, std::end(data), [](wchar_t c) { return c == L'#'; });
  }
};

struct CopyCase {
  const char* what;
  errno_t result;
  std::wstring text;
  // True when elements 4 to 7 still hold their marks after the call.
  bool clean;
  errno_t expected;
  std::wstring expectedText;
};

// The call is a parameter so that a case can pass its own arguments, even a size other than the
// one offered, as "cpy zero size" does.
template <class Call>
CopyCase copyCase(const char* what, const wchar_t* initial, Call call, errno_t expected, std::wstring text) {
  Destination d(initial);
  errno = 0;
  const errno_t result = call(d.data, Destination::kSize);
  // A refusal has to report its code twice, as the result and in errno. Success and truncation are
  // left out because errno is not checked for them.
  if (result != 0 && result != STRUNCATE) {
    EXPECT_EQ(errno, result) << what;
  }
  return {what, result, d.text(), d.untouchedPastSize(), expected, std::move(text)};
}

TEST(SecureCopies, FitTruncateOrRefuse) {
  // The size of 4 includes the terminator: "abc" just fits, and "abcd" would need 5, so it gives
  // ERANGE and an empty string. With _TRUNCATE three characters and the terminator are kept. A
  // size of 0 allows no write at all, so "ab" survives there. Appending to "abcd" finds no
  // terminator within the size, which is EINVAL and not ERANGE.
  const CopyCase cases[] = {
      copyCase(
          "cpy fits", nullptr, [](wchar_t* d, std::size_t n) { return wcscpy_s(d, n, L"abc"); }, 0, L"abc"),
      copyCase(
          "cpy too long", nullptr, [](wchar_t* d, std::size_t n) { return wcscpy_s(d, n, L"abcd"); }, ERANGE, L""),
      copyCase(
          "cpy null source", nullptr, [](wchar_t* d, std::size_t n) { return wcscpy_s(d, n, nullptr); }, EINVAL, L""),
      copyCase(
          "cpy zero size", L"ab", [](wchar_t* d, std::size_t) { return wcscpy_s(d, 0, L"x"); }, EINVAL, L"ab"),
      copyCase(
          "ncpy count", nullptr, [](wchar_t* d, std::size_t n) { return wcsncpy_s(d, n, L"abcdef", 2); }, 0, L"ab"),
      copyCase(
          "ncpy count too long", nullptr, [](wchar_t* d, std::size_t n) { return wcsncpy_s(d, n, L"abcdef", 4); },
          ERANGE, L""),
      copyCase(
          "ncpy short source", nullptr, [](wchar_t* d, std::size_t n) { return wcsncpy_s(d, n, L"a", 3); }, 0, L"a"),
      copyCase(
          "ncpy truncate", nullptr, [](wchar_t* d, std::size_t n) { return wcsncpy_s(d, n, L"abcdef", _TRUNCATE); },
          STRUNCATE, L"abc"),
      copyCase(
          "ncpy truncate fits", nullptr, [](wchar_t* d, std::size_t n) { return wcsncpy_s(d, n, L"abc", _TRUNCATE); },
          0, L"abc"),
      copyCase(
          "cat fits", L"a", [](wchar_t* d, std::size_t n) { return wcscat_s(d, n, L"bc"); }, 0, L"abc"),
      copyCase(
          "cat too long", L"ab", [](wchar_t* d, std::size_t n) { return wcscat_s(d, n, L"cd"); }, ERANGE, L""),
      copyCase(
          "cat unterminated", L"abcd", [](wchar_t* d, std::size_t n) { return wcscat_s(d, n, L"x"); }, EINVAL, L""),
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(c.text, c.expectedText) << c.what;
    EXPECT_TRUE(c.clean) << c.what;
  }
}

TEST(SecureCopies, NarrowAndArrayForms) {
  char narrow[4];
  // The calls in this test pass no size; it is taken from the array's type, here 4.
  EXPECT_EQ(strcpy_s(narrow, "abc"), 0);
  EXPECT_EQ(std::string(narrow), "abc");
  // The refusal must also wipe the "abc" left by the copy before it.
  EXPECT_EQ(strcpy_s(narrow, "abcd"), ERANGE);
  EXPECT_EQ(narrow[0], '\0');
  EXPECT_EQ(strncpy_s(narrow, "abcdef", _TRUNCATE), STRUNCATE);
  EXPECT_EQ(std::string(narrow), "abc");

  wchar_t wide[4];
  EXPECT_EQ(wcscpy_s(wide, L"ab"), 0);
  EXPECT_EQ(wcscat_s(wide, L"c"), 0);
  EXPECT_EQ(std::wstring(wide), L"abc");
  // A count of 1 copies x and terminates right after it, so the rest of the old "abc" is cut off.
  EXPECT_EQ(wcsncpy_s(wide, L"xyz", 1), 0);
  EXPECT_EQ(std::wstring(wide), L"x");
}

TEST(KernelCopies, LstrFunctionsStayInsideTheirBuffers) {
  WCHAR buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), L'#');
  // Here the count includes the terminator: 4 gives three characters and a zero in elements 0 to
  // 3, and element 4 keeps its mark.
  EXPECT_EQ(lstrcpynW(buffer, L"abcdef", 4), buffer);
  EXPECT_EQ(std::wstring(buffer), L"abc");
  EXPECT_EQ(buffer[4], L'#');
  // A count of 0 writes nothing, not even a terminator, yet still returns the buffer.
  EXPECT_EQ(lstrcpynW(buffer, L"x", 0), buffer);
  EXPECT_EQ(std::wstring(buffer), L"abc");

  // Four elements hold "abc" and its terminator exactly, so appending d would need a fifth. The
  // refusal returns null and also empties the buffer.
  WCHAR four[4];
  EXPECT_EQ(lstrcpyW(four, L"ab"), four);
  EXPECT_EQ(lstrcatW(four, L"c"), four);
  EXPECT_EQ(std::wstring(four), L"abc");
  // What does not fit is refused, never cut.
  EXPECT_EQ(lstrcatW(four, L"d"), nullptr);
  EXPECT_EQ(four[0], L'\0');
  EXPECT_EQ(lstrcpyW(four, L"abcd"), nullptr);
  EXPECT_EQ(four[0], L'\0');

  EXPECT_EQ(lstrlenW(L"abc"), 3);
  EXPECT_EQ(lstrlenW(nullptr), 0);
}

// The runtime's comparisons promise only the sign of their result, so it is reduced to -1, 0 or 1.
// The null cases below must not pass through here: _NLSCMPERROR is INT_MAX and would turn into 1.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(Comparisons, FoldCaseAsWindows) {
  struct Case {
    const char* what;
    int got, expected;
  };
  // Folding to lower case compares '_' (0x5F) with 'b' (0x62) and gives -1; folding to upper case
  // would compare it with 'B' (0x42) and turn the sign around. The accented pair is not folded by
  // _wcsicmp, so 0xE9 stays above 0xC9 and gives 1, while lstrcmpiW finds such pairs equal.
  const Case cases[] = {
      {"wcsicmp equal", sign(_wcsicmp(L"Hello", L"hELLO")), 0},
      // The runtime folds to lower case: '_' sorts before letters.
      {"wcsicmp underscore", sign(_wcsicmp(L"a_", L"aB")), -1},
      {"wcsicmp ASCII only", sign(_wcsicmp(L"\u00E9", L"\u00C9")), 1},
      {"wcsicmp prefix", sign(_wcsicmp(L"ab", L"abc")), -1},
      {"wcsnicmp", sign(_wcsnicmp(L"abcX", L"ABCY", 3)), 0},
      {"wcsnicmp differs", sign(_wcsnicmp(L"abcX", L"ABCY", 4)), -1},
      {"stricmp", sign(_stricmp("MiXeD", "mixed")), 0},
      {"stricmp high bytes", sign(_stricmp("\xE9", "\xC9")), 1},
      {"strnicmp", sign(_strnicmp("abZ", "ABa", 2)), 0},
      {"wcsicmp null", _wcsicmp(nullptr, L"a"), _NLSCMPERROR},
      {"stricmp null", _stricmp("a", nullptr), _NLSCMPERROR},
      {"lstrcmpW", lstrcmpW(L"a", L"b"), -1},
      {"lstrcmpW equal", lstrcmpW(L"abc", L"abc"), 0},
      {"lstrcmpW nulls", lstrcmpW(nullptr, L""), -1},
      {"lstrcmpW both null", lstrcmpW(nullptr, nullptr), 0},
      // lstrcmpiW folds all of Unicode's simple case pairs.
      {"lstrcmpiW accents", lstrcmpiW(L"\u00E9t\u00E9", L"\u00C9T\u00C9"), 0},
      {"lstrcmpiW Greek", lstrcmpiW(L"\u03C9\u03C3", L"\u03A9\u03A3"), 0},
      {"lstrcmpiW Cyrillic", lstrcmpiW(L"\u0434\u0430", L"\u0414\u0410"), 0},
      {"lstrcmpiW order", lstrcmpiW(L"abc", L"ABD"), -1},
      {"lstrcmpiW null", lstrcmpiW(L"a", nullptr), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(CaseMapping, MapsUnicodeSimpleCasePairs) {
  // The mapping works in place, one character for one. U+00FF leaves Latin-1 for U+0178 and the
  // dotless U+0131 becomes a plain I, while U+00DF has no single upper-case character and stays,
  // as do the digit and the hyphen.
  WCHAR upper[] = L"abc\u00E9\u00FF\u0131\u03C9\u0444\u01C6\uFF41\u00DF1-";
  EXPECT_EQ(CharUpperW(upper), upper);
  EXPECT_EQ(std::wstring(upper), L"ABC\u00C9\u0178I\u03A9\u0424\u01C4\uFF21\u00DF1-");
  WCHAR lower[] = L"ABC\u00C0\u0178\u03A3\u0424\u0100\u0101Z";
  EXPECT_EQ(CharLowerW(lower), lower);
  EXPECT_EQ(std::wstring(lower), L"abc\u00E0\u00FF\u03C3\u0444\u0101\u0101z");

  // One character in the low word of the pointer.
  const auto asPointer = [](WCHAR c) { return reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(c)); };
  // The mapped character comes back as the pointer's value, 0x71 giving 0x51, and no memory is
  // read through it.
  EXPECT_EQ(CharUpperW(asPointer(L'q')), asPointer(L'Q'));
  EXPECT_EQ(CharLowerW(asPointer(L'\u00C9')), asPointer(L'\u00E9'));

  WCHAR partial[] = L"abcd";
  // The count limits the mapping and is returned as the number of characters handled, including
  // those that needed no change.
  EXPECT_EQ(CharUpperBuffW(partial, 2), 2u);
  EXPECT_EQ(std::wstring(partial), L"ABcd");
  EXPECT_EQ(CharLowerBuffW(partial, 4), 4u);
  EXPECT_EQ(std::wstring(partial), L"abcd");
}

TEST(Numbers, ParseAsTheRuntime) {
  struct Case {
    const wchar_t* text;
    int value;
    // Whether _wtoi must leave ERANGE in errno.
    bool overflow;
  };
  // White space, one sign and then digits are read up to the first other character, so "- 5" is 0
  // because a space follows the sign. Values past either 32-bit limit stop at that limit.
  const Case cases[] = {
      {L"  -123abc", -123, false},
      {L"+7", 7, false},
      {L"\t\n 42", 42, false},
      {L"", 0, false},
      {L"abc", 0, false},
      {L"- 5", 0, false},
      {L"2147483647", INT_MAX, false},
      {L"-2147483648", INT_MIN, false},
      {L"2147483648", INT_MAX, true},
      {L"-2147483649", INT_MIN, true},
      {L"99999999999999999999999", INT_MAX, true},
  };
  for (const auto& c : cases) {
    // A successful parse need not clear errno, so without this an ERANGE from an earlier row could
    // be taken for this one.
    errno = 0;
    EXPECT_EQ(_wtoi(c.text), c.value) << testing::PrintToString(std::wstring(c.text));
    EXPECT_EQ(errno == ERANGE, c.overflow);
    EXPECT_EQ(_wtol(c.text), c.value);
  }
}

TEST(Numbers, FormatInAnyRadix) {
  const auto itow = [](int v, std::size_t size, int radix) {
    // The mark tells a buffer that was left alone from one that was emptied: a refused radix must
    // give "" and not "#".
    wchar_t b[40] = L"#";
    const errno_t r = _itow_s(v, b, size, radix);
    return std::pair{r, std::wstring(b)};
  };
  const auto ultow = [](ULONG v, int radix) {
    wchar_t b[40];
    const errno_t r = _ultow_s(v, b, radix);
    return std::pair{r, std::wstring(b)};
  };
  // Only radix 10 writes a minus sign; in radix 16 the value -1 shows its 32 bits as ffffffff.
  // INT_MIN takes 11 characters and a terminator, so a size of 12 is just enough and 11 is
  // refused. Radixes run from 2 to 36, and 1 and 37 test both edges.
  const std::pair<std::pair<errno_t, std::wstring>, std::pair<errno_t, std::wstring>> cases[] = {
      {itow(-255, 40, 10), {0, L"-255"}},
      {itow(-1, 40, 16), {0, L"ffffffff"}},
      {itow(255, 40, 2), {0, L"11111111"}},
      {itow(INT_MIN, 12, 10), {0, L"-2147483648"}},
      {itow(INT_MIN, 11, 10), {ERANGE, L""}},
      {itow(5, 40, 1), {EINVAL, L""}},
      {itow(5, 40, 37), {EINVAL, L""}},
      {ultow(4294967295u, 36), {0, L"1z141z3"}},
      {ultow(0, 8), {0, L"0"}},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected) << testing::PrintToString(expected.second);
}

}  // namespace
