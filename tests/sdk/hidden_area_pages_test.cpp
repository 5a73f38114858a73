// The hidden area's pages, page manager, index and builder against plugged
// drives: the blank areas they build, the opening version check, which
// command carries each page, and the page counts, index entries and stream
// ends they compute.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "HiddenAreaFixture.h"
#include "sim/FaultRules.h"
#include "sim/Sense.h"
#include "storage/HABuilder.h"
#include "storage/HAChunkPosition.h"
#include "storage/HAEmptyChunk.h"
#include "storage/HAIndex.h"
#include "storage/HAIndexPage.h"
#include "storage/HAPage.h"
#include "storage/HAUtils.h"
#include "storage/HAWrongVersionException.h"

namespace {

using namespace vorn;
using hatest::Bytes;
using hatest::page;
using hatest::PluggedArea;

using HiddenArea = hatest::HiddenAreaTest;

// Builds the leading data bytes of page 0: four signature bytes, a zero, the version, the entry
// count as a little-endian word, then ten bytes per entry (page word, four reserved bytes, id).
// The entry {9, {}, 0x77} becomes 09 00, 00 00 00 00, 77 00 00 00. The offsets are those of the
// data area; on the drive they lie four bytes further in, behind the page's own header.
Bytes indexData(BYTE version, const std::vector<HAIndexEntry>& entries = {}) {
  Bytes data = {'A', 'H', 'A', '3', 0, version, 0, 0};
  const WORD n = static_cast<WORD>(entries.size());
  data[6] = static_cast<BYTE>(n);
  data[7] = static_cast<BYTE>(n >> 8);
  for (const HAIndexEntry& e : entries) {
    data.push_back(static_cast<BYTE>(e.page));
    data.push_back(static_cast<BYTE>(e.page >> 8));
    data.insert(data.end(), e.reserved.begin(), e.reserved.end());
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<BYTE>(e.id >> (8 * i)));
  }
  return data;
}

// The entries that page 0 on the drive lists.
std::vector<HAIndexEntry> entriesOnDrive(const PluggedArea& area) {
  const Bytes zero = area.drive.hiddenPage(0);
  std::vector<HAIndexEntry> entries;
  // The count sits at data bytes 6-7, so at raw bytes 10-11, and the entries start at raw byte 12.
  const std::size_t count = zero[10] | zero[11] << 8;
  // The second condition keeps the read inside the 512-byte page whatever the count says: (512 -
  // 12) / 10 gives at most 50 entries.
  for (std::size_t i = 0; i < count && 12 + 10 * (i + 1) <= zero.size(); ++i) {
    const BYTE* at = zero.data() + 12 + 10 * i;
    HAIndexEntry entry;
    entry.page = static_cast<WORD>(at[0] | at[1] << 8);
    std::copy_n(at + 2, 4, entry.reserved.begin());
    // The top byte is widened before the shift, because shifting a value of 0x80 or more by 24
    // would not fit a signed int.
    entry.id = static_cast<DWORD>(at[6] | at[7] << 8 | at[8] << 16 | static_cast<DWORD>(at[9]) << 24);
    entries.push_back(entry);
  }
  return entries;
}

bool sameEntries(const std::vector<HAIndexEntry>& a, const std::vector<HAIndexEntry>& b) {
  // The four-iterator form also compares the lengths, so a missing or extra entry makes the lists
  // differ instead of reading past the shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const HAIndexEntry& x, const HAIndexEntry& y) {
    return x.page == y.page && x.reserved == y.reserved && x.id == y.id;
  });
}

// What opening the area did: refused with a version, rebuilt, or left alone.
struct Opened {
  bool refused = false;
  // Stays -1 unless the open is refused, which tells "not refused" from a refusal that found
  // version 0.
  int found = -1;
};

// Turns the wrong-version exception into a result the tests can compare. A failed rebuild throws a
// different type that is not handled here, so a test expecting that one calls verifyVersion
// itself.
Opened open(PluggedArea& area) {
  Opened opened;
  try {
    area.mgr->verifyVersion();
  } catch (const CHAWrongVersionException& e) {
    opened.refused = true;
    opened.found = e.getFoundVersion();
  }
  return opened;
}

// Looks through the journal for commands that change the drive: the page writes 0x60, 0x62 and
// 0x130 and the password commands 0x64 and 0x65. Page reads (0x61, 0x63, 0x131) do not count, so a
// version check alone leaves this false.
bool wroteAnything(const PluggedArea& area) {
  for (const auto& s : area.sent())
    if (s.code == 0x60 || s.code == 0x62 || s.code == 0x64 || s.code == 0x65 || s.code == 0x130) return true;
  return false;
}

TEST_F(HiddenArea, BlankAreasMatchTheGoldenPages) {
  const struct {
    const char* name;
    sim::DriveDescription drive;
    bool random;
  } cases[] = {
      {"KAV 2.20, zeroed", hatest::kavDrive("2.20"), false},
      {"KAV 2.20, random", hatest::kavDrive("2.20"), true},
      {"Q5 version 2, zeroed", hatest::q5Drive(2), false},
      {"Q5 version 2, random", hatest::q5Drive(2), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Machine::instance().reset();
    PluggedArea area(c.drive);
    // Random contents show that the build really overwrites the pages; on a zeroed drive a skipped
    // page could pass unnoticed.
    if (c.random) area.fillRandom();
    const std::vector<Bytes> before = area.pages();
    const bool kav = c.drive.family == sim::Family::Kav;
    const DWORD dataType = kav ? 2 : 0;
    // The first page number the build does not reach. It equals the page count on the older
    // family, but on a 256-page Q5 drive it leaves page 255 out.
    const std::size_t built = kav ? 15 : 255;

    EXPECT_FALSE(open(area).refused);

    const std::vector<Bytes> after = area.pages();
    ASSERT_EQ(after.size(), kav ? 15u : 256u);
    EXPECT_EQ(after[0], page(3, {'A', 'H', 'A', '3', 0, 2, 0, 0}));
    // The low three bytes are the free size, little-endian, counted over the data pages at 508
    // bytes each: 14 x 508 = 7112 = 0x1BC8 for 15 pages, and 254 x 508 = 129032 = 0x01F808 for the
    // 255 usable Q5 pages. Page 0 holds the index and is not counted.
    EXPECT_EQ(after[1], page(dataType, kav ? Bytes{0xC8, 0x1B, 0x00, 0x10} : Bytes{0x08, 0xF8, 0x01, 0x10}));
    for (std::size_t n = 2; n < built; ++n) EXPECT_EQ(after[n], page(dataType)) << "page " << n;
    if (!kav) {
      EXPECT_EQ(after[255], before[255]) << "the SDK leaves the last page alone";
    }
  }
}

TEST_F(HiddenArea, VersionThreeAreaSetsPasswordsAndKeepsDataPages) {
  for (const bool random : {false, true}) {
    SCOPED_TRACE(random ? "random" : "zeroed");
    platform::Machine::instance().reset();
    PluggedArea area(hatest::q5Drive(3));
    if (random) area.fillRandom();
    const std::vector<Bytes> before = area.pages();

    EXPECT_FALSE(open(area).refused);

    const std::vector<Bytes> after = area.pages();
    EXPECT_EQ(after[0], page(3, {'A', 'H', 'A', '3', 0, 3, 0, 0}));
    // The expected page 1 starts from its old contents, because a version 3 build replaces just
    // the page header and the chunk header. The remaining 504 bytes must survive, random or not.
    Bytes first = before[1];
    std::fill_n(first.begin(), 4, 0);
    const Bytes header = {0x08, 0xF8, 0x01, 0x10};
    std::copy(header.begin(), header.end(), first.begin() + 4);
    EXPECT_EQ(after[1], first);
    for (std::size_t n = 2; n < after.size(); ++n) EXPECT_EQ(after[n], before[n]) << "page " << n;

    const auto sent = area.sent();
    std::vector<std::uint16_t> setup;
    // Writes of 0x62 to other pages are left out, so the list shows how the password commands
    // stand relative to page 0. The passwords have to come before the first page 0 write.
    for (const auto& s : sent)
      if (s.code == 0x64 || s.code == 0x65 || (s.code == 0x62 && s.page == 0)) setup.push_back(s.code);
    EXPECT_EQ(setup, (std::vector<std::uint16_t>{0x64, 0x65, 0x62, 0x62}));  // passwords, blank page 0, the index
    for (const auto& s : sent) {
      if (s.code == 0x64 || s.code == 0x65) {
        EXPECT_EQ(s.page, 0) << "the value word";
      }
    }
    const sim::FirmwareState state = area.drive.firmwareState();
    EXPECT_TRUE(state.hiddenWritePassword.isSet());
    EXPECT_TRUE(state.hiddenReadPassword.isSet());
  }
}

TEST_F(HiddenArea, OpeningRefusesRebuildsOrLeavesTheStoredVersion) {
  // Columns: KAV (expects 2), then Q5 drives whose service 8 has versions 0
  // to 4 (expecting 2, 2, 2, 3 and none). R refused with the found version,
  // B rebuilt to the expected version, U untouched.
  const struct {
    const char* stored;
    int found;
    const char* outcomes;
  } rows[] = {
      {"unreadable", 0, "RRRRRR"},
      {"old format", 1, "BBBBBR"},
      {"version 2", 2, "UUUURR"},
      {"version 3", 3, "RRRRUR"},
  };
  // The last 0 is never looked up: the fifth Q5 column is R in all four rows, and this table is
  // read for B alone.
  const int expected[] = {2, 2, 2, 2, 3, 0};
  for (const auto& row : rows) {
    for (int column = 0; column < 6; ++column) {
      SCOPED_TRACE(std::string(row.stored) + ", column " + std::to_string(column));
      platform::Machine::instance().reset();
      PluggedArea area(column == 0 ? hatest::kavDrive("4.30")
                                   : hatest::q5Drive(static_cast<std::uint16_t>(column - 1)));
      const DWORD dataType = column == 0 ? 2 : 0;
      // A found version of 1 needs no preparation: page 0 then stays as the plugged drive has it,
      // without the signature, and that reads as the old format.
      if (row.found == 0) area.drive.refuseHiddenPage(0);
      if (row.found >= 2) area.drive.setHiddenPage(0, page(3, indexData(static_cast<BYTE>(row.found))));
      // Page 1 gets contents a rebuild would replace, so an unwanted rebuild shows in the
      // comparison of an untouched area.
      area.drive.setHiddenPage(1, page(dataType, {1, 2, 3, 4}));
      const std::vector<Bytes> before = area.pages();
      // Cleared after the setup, so that wroteAnything judges only what the open sends.
      area.drive.journal().clear();

      const Opened opened = open(area);

      switch (row.outcomes[column]) {
        case 'R':
          EXPECT_TRUE(opened.refused);
          EXPECT_EQ(opened.found, row.found);
          EXPECT_FALSE(wroteAnything(area));
          break;
        case 'B':
          EXPECT_FALSE(opened.refused);
          EXPECT_EQ(area.drive.hiddenPage(0), page(3, indexData(static_cast<BYTE>(expected[column]))));
          EXPECT_EQ(CHABuilder::getAreaVersion(*area.mgr), expected[column]);
          break;
        case 'U':
          EXPECT_FALSE(opened.refused);
          EXPECT_FALSE(wroteAnything(area));
          EXPECT_EQ(area.pages(), before);
          break;
      }
    }
  }
}

TEST_F(HiddenArea, AWipedAreaIsRebuiltAtTheNextOpen) {
  PluggedArea area(hatest::q5Drive(2));
  open(area);
  ASSERT_EQ(area.drive.hiddenPage(0), page(3, indexData(2)));

  // Version 0 asks the builder for a wipe: the 255 managed pages, page 0 included, become empty
  // type 0 pages and no index is written.
  EXPECT_EQ(CHABuilder::buildBlankHA(0, *area.mgr), STATUS_OK);
  for (std::uint16_t n = 0; n < 255; ++n) EXPECT_EQ(area.drive.hiddenPage(n), page(0)) << "page " << n;

  // Without dropping the cache the manager could answer from its copy of page 0 instead of reading
  // the wiped one. A page 0 without signature then counts as version 1, which the next open may
  // rebuild.
  area.mgr->dropCache();
  EXPECT_EQ(CHABuilder::getAreaVersion(*area.mgr), 1);
  area.mgr->dropCache();
  EXPECT_FALSE(open(area).refused);
  EXPECT_EQ(area.drive.hiddenPage(0), page(3, indexData(2)));
}

TEST_F(HiddenArea, ADisconnectedDriveIsOpenedWithoutWork) {
  // The device reports itself as not connected. Both opens below would otherwise act: the
  // unreadable page 0 would be refused as version 0, and the readable blank one would be rebuilt.
  PluggedArea area(hatest::kavDrive("2.20"), STATUS_DEVICE_NOT_CONNECTED);
  area.drive.refuseHiddenPage(0);
  EXPECT_FALSE(open(area).refused);
  area.drive.refuseHiddenPage(0, false);
  EXPECT_FALSE(open(area).refused);
  EXPECT_FALSE(wroteAnything(area));
}

TEST_F(HiddenArea, AFailedRebuildEndsTheOpen) {
  PluggedArea area(hatest::kavDrive("2.20"));
  // Fails each page write while reads keep working, so the version check gets its answer and the
  // rebuild is what breaks.
  area.drive.faults().add(sim::FaultRule::fail(sim::sense::invalidFieldInCdb()).onVendorCode(0x130).always());
  try {
    area.mgr->verifyVersion();
    ADD_FAILURE() << "opened over a half-built area";
  } catch (const CHARebuildFailedException& e) {
    EXPECT_EQ(e.getStatus(), STATUS_ERROR);
  }
  // Five refused pages, then the builder gives up.
  EXPECT_EQ(area.sent().size(), 1u + 5u);
}

TEST_F(HiddenArea, VersionThreeRebuildRefusesWhileWholePagesAreListed) {
  // An old-format page 0 whose bytes 6-7 are not zero lists nothing.
  PluggedArea old(hatest::q5Drive(3));
  old.drive.setHiddenPage(0, page(3, {'X', 'Y', 'Z', 'W', 0, 3, 7, 0}));
  EXPECT_FALSE(open(old).refused);
  EXPECT_EQ(old.drive.hiddenPage(0), page(3, indexData(3)));

  // The builder is called directly here, since an open would accept the stored version 3 and never
  // start a rebuild. The one listed page, 9, is enough for a refusal.
  PluggedArea listed(hatest::q5Drive(3));
  listed.drive.setHiddenPage(0, page(3, indexData(3, {{9, {}, 0x77}})));
  EXPECT_EQ(CHABuilder::buildBlankHA(3, *listed.mgr), STATUS_WRONG_HIDDEN_AREA_VERSION);
}

TEST_F(HiddenArea, PagesTakeTheirFamilysCommands) {
  PluggedArea q5(hatest::q5Drive(2));
  // Opening builds the area first; the cache and the journal are then emptied so that the seven
  // commands checked below come from this test's own calls.
  open(q5);
  q5.mgr->dropCache();
  q5.drive.journal().clear();
  q5.mgr->getPage(0, 3);
  // A cached page 0 would be handed out again without a command, so the cache is dropped before
  // asking for the same page under another type.
  q5.mgr->dropCache();
  q5.mgr->getPage(0, 0);
  q5.mgr->dropCache();
  q5.mgr->getPage(0, 1);
  CHAPage* data = q5.mgr->getPage(5, 0);
  CHAPage* indexLike = q5.mgr->getPage(6, 0);
  ASSERT_TRUE(data && indexLike);
  // The type given to commit picks the write command: page 5 goes out as type 0 with 0x60, while
  // page 6, read as type 0 but committed as type 3, goes out with 0x62. The false postpones the
  // write to flushDirty.
  data->commit(0, false);
  indexLike->commit(3, false);
  EXPECT_EQ(q5.mgr->flushDirty(), STATUS_OK);
  const auto sent = q5.sent();
  ASSERT_EQ(sent.size(), 7u);
  const struct {
    std::uint16_t code;
    std::uint16_t page;
  } q5Expected[] = {{0x63, 0}, {0x61, 0}, {0x61, 0}, {0x61, 5}, {0x61, 6}, {0x60, 5}, {0x62, 6}};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].code, q5Expected[i].code) << i;
    EXPECT_EQ(sent[i].page, q5Expected[i].page) << i;
  }
  EXPECT_EQ(sent[1].type, 0u);
  EXPECT_EQ(sent[2].type, 1u);

  PluggedArea kav(hatest::kavDrive("2.20"));
  kav.mgr->getPage(0, 3);
  CHAPage* kavData = kav.mgr->getPage(4, 2);
  ASSERT_TRUE(kavData);
  // A direct flush sends the page even though nothing in it was changed. The second request for
  // page 0 is served from the cache, which is why four commands are expected and not five.
  EXPECT_EQ(kavData->flush(), STATUS_OK);
  EXPECT_EQ(kav.mgr->getPage(0, 3)->flush(), STATUS_OK);
  const auto kavSent = kav.sent();
  ASSERT_EQ(kavSent.size(), 4u);
  EXPECT_EQ(kavSent[0].code, 0x131);
  EXPECT_EQ(kavSent[0].type, 3u);
  EXPECT_EQ(kavSent[1].code, 0x131);
  EXPECT_EQ(kavSent[1].type, 2u);
  EXPECT_EQ(kavSent[2].code, 0x130);
  EXPECT_EQ(kavSent[2].page, 4);
  EXPECT_EQ(kavSent[3].code, 0x130);
  EXPECT_EQ(kavSent[3].page, 0);
}

TEST_F(HiddenArea, FlushDirtyWritesEachModifiedPageOnceInOrder) {
  PluggedArea area(hatest::kavDrive("2.20"));
  // Out of order and with page 3 twice, yet the flush must write 3, 7, 9.
  for (WORD n : {9, 3, 7, 3}) {
    CHAPage* p = area.mgr->getPage(n, 2);
    ASSERT_TRUE(p);
    // Two bytes at data offset 10 land at raw bytes 14 and 15 of the page, behind its four-byte
    // header.
    p->writeAt(reinterpret_cast<const BYTE*>("ab"), 2, 10);
    p->commit(2, false);
  }
  area.drive.refuseHiddenPage(7);
  area.drive.journal().clear();

  // The refused page 7 does not stop the flush: page 9 is still written and the failure is
  // returned at the end. Page 7 is not kept for another try, so the next flush has nothing to do
  // and succeeds.
  EXPECT_EQ(area.mgr->flushDirty(), STATUS_COMMUNICATION_FAILURE);

  std::vector<std::uint16_t> written;
  for (const auto& s : area.sent()) written.push_back(s.page);
  EXPECT_EQ(written, (std::vector<std::uint16_t>{3, 7, 9}));
  EXPECT_EQ(area.drive.hiddenPage(9)[14], 'a');
  EXPECT_EQ(area.mgr->flushDirty(), STATUS_OK) << "the set was emptied";
}

TEST_F(HiddenArea, PageCountsAndFormatVersionsFollowTheFamily) {
  const struct {
    const char* firmware;
    DWORD pages;
  } kav[] = {{"2.2", 15}, {"3.1", 31}, {"4.3", 250}, {"4.70E", 250}};
  for (const auto& c : kav) {
    platform::Machine::instance().reset();
    PluggedArea area(hatest::kavDrive(c.firmware));
    EXPECT_EQ(area.mgr->getPageCount(), c.pages) << c.firmware;
    EXPECT_EQ(area.drive.hiddenPageCount(), c.pages) << c.firmware;
    EXPECT_EQ(area.mgr->getFormatVersion(), 2);
  }
  const struct {
    std::uint16_t record;
    DWORD pages;
  } q5[] = {{256, 255}, {1, 0}, {0, 0}, {2, 1}};
  for (const auto& c : q5) {
    platform::Machine::instance().reset();
    PluggedArea area(hatest::q5Drive(2, c.record));
    EXPECT_EQ(area.mgr->getPageCount(), c.pages) << c.record;
  }
  // Indexed by the service version, 0 to 4. Version 4 has no known format and gives 0, which makes
  // every open of such a drive a refusal.
  const int formats[] = {2, 2, 2, 3, 0};
  for (std::uint16_t version = 0; version < 5; ++version) {
    platform::Machine::instance().reset();
    PluggedArea area(hatest::q5Drive(version));
    EXPECT_EQ(area.mgr->getFormatVersion(), formats[version]) << version;
  }
}

// Checks the order in which setEntry looks for a place: page 0 means release the id, an id already
// listed has its page changed, a listed page with id 0 is taken over, and only then is an entry
// added. Reserved bytes of a reused or released entry must survive.
TEST_F(HiddenArea, SetEntryReusesClearsAndAppends) {
  const std::array<BYTE, 4> kept = {0xDE, 0xAD, 0xBE, 0xEF};
  std::vector<HAIndexEntry> sixteen;
  // The cast and the unsigned constant keep both sums in the field types; a plain int would be a
  // narrowing conversion inside the braces.
  for (WORD n = 0; n < 16; ++n) sixteen.push_back({static_cast<WORD>(10 + n), {}, DWORD{100} + n});
  std::vector<HAIndexEntry> seventeen = sixteen;
  seventeen.push_back({30, {}, 0x99});
  const struct {
    const char* name;
    std::vector<HAIndexEntry> stored;
    WORD page;
    DWORD id;
    std::vector<HAIndexEntry> expected;
    bool logged;
  } cases[] = {
      {"a free entry of the page is reused", {{5, {}, 0x11}, {7, kept, 0}}, 7, 0x1234,
       {{5, {}, 0x11}, {7, kept, 0x1234}}, false},
      {"page 0 clears the id and keeps the page", {{7, kept, 0x1234}, {8, {}, 0x55}}, 0, 0x1234,
       {{7, kept, 0}, {8, {}, 0x55}}, false},
      {"the entry of the id moves", {{7, {}, 0x1234}}, 9, 0x1234, {{9, {}, 0x1234}}, false},
      {"a new entry is appended", {{7, {}, 0x1234}}, 9, 0x42, {{7, {}, 0x1234}, {9, {}, 0x42}}, false},
      {"a 17th entry is logged and kept", sixteen, 30, 0x99, seventeen, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Machine::instance().reset();
    PluggedArea area(hatest::kavDrive("2.20"));
    area.drive.setHiddenPage(0, page(3, indexData(2, c.stored)));
    cmdtest::AssertLog asserts;

    // The last argument makes the index go to the drive at once, so the entries can be read back
    // from page 0 without a flush.
    EXPECT_EQ(area.mgr->getIndex().setEntry(c.page, c.id, true), STATUS_OK);

    EXPECT_TRUE(sameEntries(entriesOnDrive(area), c.expected));
    const auto logged = asserts.expressions();
    // The limit of 16 is only reported: the 17th entry still reaches the drive, and the assertion
    // appears exactly once.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), L"m_entries.size() <= 16"), c.logged ? 1 : 0);
  }
}

TEST_F(HiddenArea, AnIndexCountPastThePageReadsTheRoomOnly) {
  PluggedArea area(hatest::kavDrive("4.30"));
  std::vector<HAIndexEntry> fifty;
  // Fifty entries fill the page exactly: 8 + 50 x 10 = 508 data bytes. The listed pages 100 to 149
  // exist, since this firmware has 250.
  for (WORD n = 0; n < 50; ++n) fifty.push_back({static_cast<WORD>(100 + n), {}, n + 1u});
  area.drive.setHiddenPage(0, page(3, indexData(2, fifty)));
  Bytes zero = area.drive.hiddenPage(0);
  // The count now claims 65535 entries, far more than the page has room for.
  zero[10] = zero[11] = 0xFF;
  area.drive.setHiddenPage(0, zero);

  EXPECT_EQ(area.mgr->getIndex().getCount(), 50u);
  EXPECT_TRUE(area.mgr->getIndex().isListed(149));
  EXPECT_EQ(area.mgr->getIndex().store(), STATUS_OK);
  EXPECT_TRUE(sameEntries(entriesOnDrive(area), fifty));
  // The helper above stops at the page's end by itself, so the stored count is checked on its own:
  // storing must replace the false count by the real one.
  EXPECT_EQ(area.drive.hiddenPage(0)[10], 50);
}

TEST_F(HiddenArea, StreamEndsSkipListedPages) {
  PluggedArea area(hatest::kavDrive("2.20"));  // 15 pages
  area.drive.setHiddenPage(0, page(3, indexData(2, {{6, {}, 1}})));
  // The walk uses up the 508 bytes of a page, then goes to the next page the index does not list.
  // From 5:506 with 4 bytes, two fit on page 5 and page 6 is skipped, which leaves 7:2. The whole
  // stream is 13 pages, because pages 1 to 14 are data pages and one of them is listed. An end
  // past page 14 is still returned as a position, such as 15:92 for 600 bytes from 14:0.
  const struct {
    WORD page, offset;
    DWORD length;
    HAStreamPosition end;
  } cases[] = {
      {5, 0, 508, {7, 0}},         // the end of page 5, page 6 listed
      {1, 500, 12, {2, 4}},        // across one page boundary
      {5, 506, 4, {7, 2}},         // a header split over a listed page
      {1, 10, 20, {1, 30}},        // inside one page
      {1, 0, 13 * 508, {15, 0}},   // the whole stream: past the last page
      {14, 0, 600, {15, 92}},      // past the last page
  };
  for (const auto& c : cases) {
    const HAStreamPosition end = area.mgr->getEndPosition(c.page, c.offset, c.length);
    EXPECT_EQ(end, c.end) << c.page << ":" << c.offset << "+" << c.length << " gave " << end.page << ":"
                          << end.offset;
  }
}

TEST_F(HiddenArea, DataAreaBoundsAreCheckedAndRefused) {
  PluggedArea area(hatest::kavDrive("2.20"));
  CHAPage* p = area.mgr->getPage(3, 2);
  ASSERT_TRUE(p);
  cmdtest::AssertLog asserts;
  // 507 is the last valid data offset: 4 header bytes + 507 = raw byte 511.
  EXPECT_EQ(p->dataAt(507), p->bytes() + 511);
  EXPECT_TRUE(asserts.expressions().empty());

  const Bytes big(600, 0xAB);
  EXPECT_EQ(p->dataAt(508), nullptr);
  // 504 + 8 = 512 runs past the 508 data bytes and is refused whole, while the next call's 504 + 4
  // = 508 just fits.
  EXPECT_EQ(p->writeAt(big.data(), 8, 504), nullptr);
  EXPECT_NE(p->writeAt(big.data(), 4, 504), nullptr);
  EXPECT_EQ(p->setData(2, big.data(), 509, true), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(asserts.expressions(), (std::vector<std::wstring>{L"wOffset < data_area_size()",
                                                                L"size + wOffset <= data_area_size()",
                                                                L"data_size <= data_area_size()"}));
  // The refused calls leave no trace, not even the type 2 passed to setData. The one accepted
  // write put four bytes at raw byte 4 + 504 = 508, in memory only.
  Bytes expected = page(0);
  std::fill_n(expected.begin() + 508, 4, 0xAB);
  EXPECT_EQ(Bytes(p->bytes(), p->bytes() + 512), expected);
  EXPECT_EQ(area.drive.hiddenPage(3), page(0)) << "nothing was written";
}

TEST_F(HiddenArea, FlushAllWithoutTheIndexCachedKeepsItsEntries) {
  PluggedArea area(hatest::kavDrive("2.20"));
  const std::vector<HAIndexEntry> listed = {{4, {1, 2, 3, 4}, 0x10}, {9, {}, 0}};
  area.drive.setHiddenPage(0, page(3, indexData(2, listed)));
  // With the read refused, page 0 does not get into the cache, so the flush below starts without
  // the index. Writing an index that was never read would wipe out both entries, including the
  // free one with id 0.
  area.drive.refuseHiddenPage(0);
  EXPECT_EQ(area.mgr->getPage(0, 3), nullptr);
  area.drive.refuseHiddenPage(0, false);
  CHAPage* p = area.mgr->getPage(2, 2);
  ASSERT_TRUE(p);
  p->commit(2, false);

  EXPECT_EQ(area.mgr->flushAll(), STATUS_OK);
  EXPECT_TRUE(sameEntries(entriesOnDrive(area), listed));
}

TEST_F(HiddenArea, ALargeQ5AreaIsBuiltAndReadToItsEnd) {
  PluggedArea area(hatest::q5Drive(2, 1024));
  EXPECT_FALSE(open(area).refused);
  EXPECT_EQ(area.drive.hiddenPage(1), page(0, {0x08, 0xEC, 0x07, 0x10}));  // 1022 x 508 bytes free
  // A record of 1024 gives 1023 usable pages, so 1022 is the last number handed out.
  EXPECT_NE(area.mgr->getPage(1022, 0), nullptr);
  EXPECT_EQ(area.mgr->getPage(1023, 0), nullptr);
  EXPECT_EQ(area.mgr->checkAccess(), STATUS_OK);
}

TEST_F(HiddenArea, AHeaderAtTheEndOfAPageContinuesOnTheNextUnlistedPage) {
  PluggedArea area(hatest::kavDrive("2.20"));
  // An index with one entry: page 3, id 9.
  area.drive.setHiddenPage(0, page(3, {'A', 'H', 'A', '3', 0, 2, 1, 0, 3, 0, 0, 0, 0, 0, 9, 0, 0, 0}));
  CHAEmptyChunk chunk;
  // Offset 506 leaves two data bytes on page 2, so the four-byte header has to be split. The size
  // goes out low byte first as EF CD AB, followed by 10: the first two bytes end page 2 and the
  // other two open page 4's data area.
  chunk.setPosition(std::make_shared<CHAChunkPosition>(*area.mgr, 2, 506, CHAChunk::HEADER_SIZE));
  chunk.set_size(0x0ABCDEF);
  ASSERT_EQ(chunk.writeHeader(false), STATUS_OK);
  EXPECT_EQ(area.mgr->flushDirty(), STATUS_OK);

  const Bytes two = area.drive.hiddenPage(2);
  const Bytes four = area.drive.hiddenPage(4);
  EXPECT_EQ(Bytes(two.begin() + 510, two.end()), (Bytes{0xEF, 0xCD}));
  EXPECT_EQ(Bytes(four.begin() + 4, four.begin() + 6), (Bytes{0xAB, 0x10}));
  EXPECT_EQ(area.drive.hiddenPage(3), page(0)) << "the listed page is skipped";
}

TEST_F(HiddenArea, ARangeLongerThanTheAreaIsNotGathered) {
  PluggedArea area(hatest::kavDrive("2.20"));  // 14 data pages
  CHAChunkPosition whole(*area.mgr, 1, 0, 14 * 508);
  EXPECT_NE(whole.gather(), nullptr);
  // The same length four bytes later would need the first four bytes of page 15, which does not
  // exist. Building the position succeeds; gather is what refuses.
  CHAChunkPosition longer(*area.mgr, 1, 4, 14 * 508);
  EXPECT_EQ(longer.gather(), nullptr);
  CHAChunkPosition corrupt(*area.mgr, 1, 0, CHAChunk::MAX_SIZE);
  EXPECT_EQ(corrupt.gather(), nullptr);
}

TEST_F(HiddenArea, PagePasswordsComeFromTheSettings) {
  sdktest::setUserString(L"HAWritePassword", L"WPSETNG");
  // This setting does not fit the seven-byte password, so a built-in one is used in its place and
  // not a cut-off version. Both settings are made before the area is plugged and opened.
  sdktest::setUserString(L"HAReadPassword", L"too long for a password");
  PluggedArea area(hatest::q5Drive(3));
  EXPECT_FALSE(open(area).refused);
  const sim::FirmwareState state = area.drive.firmwareState();
  EXPECT_EQ(std::string(state.hiddenWritePassword.bytes.begin(), state.hiddenWritePassword.bytes.end()), "WPSETNG");
  const std::string builtIn(state.hiddenReadPassword.bytes.begin(), state.hiddenReadPassword.bytes.end());
  // The built-in password is checked by its length and for not being blank, without repeating its
  // value here.
  EXPECT_EQ(builtIn.size(), 7u);
  EXPECT_NE(builtIn, std::string(7, '\0'));
  // The area opens again under the same passwords.
  area.mgr->dropCache();
  EXPECT_FALSE(open(area).refused);
  EXPECT_EQ(CHABuilder::getAreaVersion(*area.mgr), 3);
}

}  // namespace
