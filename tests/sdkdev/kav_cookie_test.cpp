// The older family's cookie service on plugged KAV drives (Windows XP SP2,
// administrator): entries on each firmware's area and the encrypted tokens,
// whose page is found but never written.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "HiddenStream.h"
#include "KavFixture.h"
#include "kav/CookieImplKav.h"

namespace {

using namespace vorn;
using hatest::Bytes;

constexpr DWORD kKavDataType = 2;

class KavCookie : public sdktest::KavDriveTest {
 protected:
  // Returns null when no device comes up, so each test asserts the pointer before using it.
  kav::CCookieImplKav* cookie(const char* firmware) {
    CUFDImpl* device = plugged(firmware);
    return device ? &service<kav::CCookieImplKav>(*device) : nullptr;
  }
  // An index of `entries` (page, id) pairs on page 0, KAV format.
  void index(const std::vector<std::pair<WORD, DWORD>>& entries) {
    // Eight header bytes with the entry count in the seventh, then ten bytes per entry: the page
    // in two bytes, four zeros and the id in four, both least significant byte first. Page 2 with
    // id 100 becomes 02 00 00 00 00 00 64 00 00 00. The count is one byte, so at most 255 entries
    // fit.
    Bytes data{'A', 'H', 'A', '3', 0, 2, static_cast<std::uint8_t>(entries.size()), 0};
    for (const auto& [page, id] : entries) {
      const Bytes entry{static_cast<std::uint8_t>(page), static_cast<std::uint8_t>(page >> 8), 0, 0, 0, 0,
                        static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
                        static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 24)};
      data.insert(data.end(), entry.begin(), entry.end());
    }
    // Goes straight into the simulated drive, past the service, and replaces any index already on
    // page 0.
    m_kav->setHiddenPage(0, hatest::page(3, data));
  }
  static ULONGLONG freeSpace(kav::CCookieImplKav& cookie) {
    ULONGLONG bytes = 0;
    EXPECT_EQ(cookie.getHiddenFreeSpace(bytes), STATUS_OK);
    return bytes;
  }

  // Entries written and read back on the area of `firmware`'s `pages`.
  void roundTrip(const char* firmware, DWORD pages) {
    kav::CCookieImplKav* cookie = this->cookie(firmware);
    ASSERT_NE(cookie, nullptr);
    EXPECT_EQ(m_kav->hiddenPageCount(), pages);
    // The blank drive's area is built by the first operation.
    EXPECT_EQ(freeSpace(*cookie), (pages - 1) * 508u);
    ASSERT_EQ(cookie->writeHiddenString("QB App", "Language", "1033"), STATUS_OK);
    ASSERT_EQ(cookie->writeHiddenInt("QB App", "Wait For Eject", 5), STATUS_OK);
    // The zero in the middle would cut the value short if it were handled as a string.
    const BYTE hint[] = {1, 2, 3, 0, 4};
    ASSERT_EQ(cookie->writeHiddenBinary("MRVT", "W", hint, sizeof hint), STATUS_OK);

    char text[8] = {};
    DWORD size = sizeof text;
    EXPECT_EQ(cookie->readHiddenString("QB App", "Language", text, size), STATUS_OK);
    EXPECT_STREQ(text, "1033");
    int value = 0;
    EXPECT_EQ(cookie->readHiddenInt("QB App", "Wait For Eject", value), STATUS_OK);
    EXPECT_EQ(value, 5);
    BYTE back[8] = {};
    // Goes in as the buffer's capacity, 8, and comes back as the stored length, 5.
    DWORD length = sizeof back;
    EXPECT_EQ(cookie->readHiddenBinary("MRVT", "W", back, length), STATUS_OK);
    EXPECT_EQ(length, sizeof hint);
    EXPECT_EQ(std::memcmp(back, hint, sizeof hint), 0);
  }

  BYTE m_token[kav::CCookieImplKav::TOKEN_SIZE] = {'t', 'o', 'k', 'e', 'n'};
};

TEST_F(KavCookie, EntriesRoundTripOnTheSmallArea) { roundTrip("2.50", 15); }

TEST_F(KavCookie, EntriesRoundTripOnTheLargeArea) { roundTrip("4.30", 250); }

TEST_F(KavCookie, TokensNeedFirmware30AndTouchNothingBelow) {
  kav::CCookieImplKav* cookie = this->cookie("2.99");
  ASSERT_NE(cookie, nullptr);
  EXPECT_EQ(cookie->writeEncToken(m_token, 1), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(cookie->verifyEncToken(m_token, 1), STATUS_NOT_SUPPORTED);
  // The version is checked before anything is sent: both refused calls leave the drive's command
  // record empty.
  EXPECT_TRUE(codes().empty());
  EXPECT_EQ(cookie->delEncToken(1), STATUS_OK) << "a delete runs on any firmware";
  EXPECT_FALSE(codes().empty());
}

TEST_F(KavCookie, ATokenWriteFindsAPageButStoresNothing) {
  kav::CCookieImplKav* cookie = this->cookie("3.00");
  ASSERT_NE(cookie, nullptr);
  // The first operation on a blank drive builds the area. Doing that here, before the snapshots of
  // free space and index, keeps it from being mistaken for an effect of the token write.
  ASSERT_EQ(cookie->writeHiddenInt("S", "k", 42), STATUS_OK);
  const ULONGLONG before = freeSpace(*cookie);
  const Bytes index = m_kav->hiddenPage(0);

  EXPECT_EQ(cookie->writeEncToken(m_token, 0x1234), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(freeSpace(*cookie), before);
  EXPECT_EQ(m_kav->hiddenPage(0), index) << "no index entry";
  int value = 0;
  EXPECT_EQ(cookie->readHiddenInt("S", "k", value), STATUS_OK);
  EXPECT_EQ(value, 42);
  // The id just offered to writeEncToken is as unknown as 77, which was never used, so nothing of
  // the token was kept.
  EXPECT_EQ(cookie->verifyEncToken(m_token, 0x1234), STATUS_DATA_NOT_FOUND);
  EXPECT_EQ(cookie->verifyEncToken(m_token, 77), STATUS_DATA_NOT_FOUND);
  EXPECT_EQ(cookie->verifyEncToken(nullptr, 77), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(cookie->writeEncToken(nullptr, 77), STATUS_WRONG_PARAMETERS);
}

// The index lists ids 100 to 115 on pages 2 to 17, and the stream is built around those pages. A
// token write then finds the area full although (250 - 1 - 16) * 508 = 118364 bytes are reported
// free, so free space alone does not promise a page for a token.
TEST_F(KavCookie, SixteenListedPagesNoneFreeLeaveNoPageForAToken) {
  kav::CCookieImplKav* cookie = this->cookie("4.30");
  ASSERT_NE(cookie, nullptr);
  std::vector<std::pair<WORD, DWORD>> entries;
  std::set<std::uint16_t> listed;
  for (WORD n = 0; n < 16; ++n) {
    entries.emplace_back(static_cast<WORD>(2 + n), 100u + n);
    listed.insert(static_cast<std::uint16_t>(2 + n));
  }
  index(entries);
  hatest::Stream stream(m_kav->hiddenPageCount(), listed);
  stream.rest().write(*m_kav, kKavDataType);
  const ULONGLONG before = freeSpace(*cookie);
  EXPECT_EQ(before, (250u - 1 - 16) * 508u);

  EXPECT_EQ(cookie->writeEncToken(m_token, 1), STATUS_HIDDEN_AREA_FULL);
  EXPECT_EQ(freeSpace(*cookie), before);
  // Id 100 is the first listed entry; deleting it works even though no page was left for a new
  // token.
  EXPECT_EQ(cookie->delEncToken(100), STATUS_OK);
}

}  // namespace
