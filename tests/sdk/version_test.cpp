/*
 * Checks how CVersion reads a version from text, prints it, compares it and maps it to a
 * generation. The leading digits with at most one dot become a double, and a letter directly
 * behind them is kept apart. Printing and ordering use both parts, so 4.30 and 4.30b differ, while
 * 2.17 and 2.170 are equal.
 */
#include <gtest/gtest.h>

#include <string>

#include "vorn/Version.h"

namespace {

using vorn::CVersion;

struct Parsed {
  const wchar_t* text;
  double number;
  wchar_t letter;
  const wchar_t* shown;
};

TEST(CVersion, ParsesTheLeadingNumberAndLetter) {
  // 6.6.1 stops at its second dot, and the dash in 2.17-b cuts off the letter. The shown text is
  // padded to five characters, not to three decimals: 10.5 gives 10.50, and 123456 stays as it is.
  const Parsed cases[] = {
      {L"2.17", 2.17, 0, L"2.170"},
      {L"2.170", 2.17, 0, L"2.170"},
      {L"4.30b", 4.3, L'b', L"4.300b"},
      {L"6.6.1", 6.6, 0, L"6.600"},
      {L"5", 5, 0, L"5.000"},
      {L"10.5", 10.5, 0, L"10.50"},
      {L"2.17B rev", 2.17, L'B', L"2.170B"},
      {L"2.17-b", 2.17, 0, L"2.170"},
      {L"abc", 0, 0, L"0.000"},
      {L"", 0, 0, L"0.000"},
      {L".", 0, 0, L"0.000"},
      {L"a2.17", 0, 0, L"0.000"},
      {L"123456", 123456, 0, L"123456"},
  };
  for (const Parsed& c : cases) {
    const CVersion version(c.text);
    EXPECT_DOUBLE_EQ(version.getNumber(), c.number) << c.text;
    EXPECT_EQ(version.getLetter(), c.letter) << c.text;
    EXPECT_EQ(version.toString(), c.shown) << c.text;
    EXPECT_EQ(CVersion(std::wstring(c.text)), version) << c.text;
  }
}

TEST(CVersion, TextFormPadsToFiveCharacters) {
  EXPECT_EQ(CVersion(5.0).toString(), L"5.000");
  EXPECT_EQ(CVersion(4.3).toString(), L"4.300");
  EXPECT_EQ(CVersion(0.0).toString(), L"0.000");
  EXPECT_EQ(CVersion().toString(), L"0.000");
  // The padded number 2.170 takes indexes 0 to 4, so the letter stands at 5; without a letter that
  // index gives the terminator.
  EXPECT_EQ(CVersion(L"2.17b")[5], L'b');
  EXPECT_EQ(CVersion(L"2.17")[1], L'.');
  EXPECT_EQ(CVersion(L"2.17")[5], L'\0');
}

TEST(CVersion, RefusesWhatIsNoNumber) {
  EXPECT_EQ(CVersion(static_cast<const wchar_t*>(nullptr)), CVersion());
  // A run out of the range of double is no number rather than infinity.
  const CVersion huge(std::wstring(400, L'9') + L"b");
  // 400 nines exceed the largest double, about 1.8e308, so the number becomes 0, yet the letter
  // behind them is still read.
  EXPECT_EQ(huge.getNumber(), 0.0);
  EXPECT_EQ(huge.getLetter(), L'b');
  EXPECT_EQ(CVersion(std::wstring(100000, L'.')).getNumber(), 0.0);
  // Long but representable runs still read as numbers.
  EXPECT_DOUBLE_EQ(CVersion(std::wstring(30, L'1')).getNumber(), 1.11111111111111111111111111111e29);
}

TEST(CVersion, OrdersByNumberThenLetter) {
  const CVersion plain(L"4.30");
  const CVersion lettered(L"4.30b");
  const CVersion next(L"4.31");
  EXPECT_LT(plain, lettered);
  EXPECT_LT(lettered, next);
  EXPECT_GT(lettered, plain);
  EXPECT_LE(plain, CVersion(L"4.3"));
  EXPECT_GE(plain, CVersion(L"4.3"));
  EXPECT_EQ(plain, CVersion(L"4.3"));
  EXPECT_NE(plain, lettered);
  EXPECT_LT(CVersion(L"4.30a"), lettered);
  // Letters compare by character code: Z is 90 and a is 97.
  EXPECT_LT(CVersion(L"4.30Z"), CVersion(L"4.30a"));
  EXPECT_GT(CVersion(L"2.9"), CVersion(L"2.10"));  // one decimal number, not dotted parts
  EXPECT_EQ(CVersion(L"2.17"), CVersion(L"2.170"));
}

TEST(CVersion, GenerationFollowsThresholds) {
  const struct {
    const wchar_t* text;
    // No row expects 1: the value goes from 0 at 2.00 straight to 2 at 2.01.
    int generation;
  } cases[] = {{L"1.5", 0},  {L"2.00", 0}, {L"2.01", 2}, {L"2.99z", 2}, {L"3.0", 3},
               {L"4.29", 3}, {L"4.30", 4}, {L"4.99", 4}, {L"5.0", 5},   {L"7.1", 5}};
  for (const auto& c : cases) EXPECT_EQ(CVersion(c.text).getGeneration(), c.generation) << c.text;
}

}  // namespace
