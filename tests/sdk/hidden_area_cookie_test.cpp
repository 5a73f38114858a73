// The hidden area's chunks, entries and cookie service on plugged drives:
// where items land in the chunk stream, what the operations answer, free
// space, corrupt areas, and the facade as the installer uses it. The
// stream is read back from the drive independently of the SDK.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HiddenStream.h"
#include "q5/CookieImplQ5.h"
#include "storage/HAActiveChunk.h"
#include "storage/HAChunkMgr.h"
#include "storage/HAChunkPosition.h"
#include "storage/HAIndex.h"
#include "storage/HAIndexPage.h"
#include "storage/HAIniEntry.h"
#include "storage/HAPage.h"
#include "storage/HAUtils.h"
#include "vorn/FStreamUnicodeSupport.h"
#include "vorn/q5/Cookie.h"

namespace {

using namespace vorn;
using hatest::Bytes;
using hatest::page;
using hatest::PluggedArea;
using hatest::Service8;
using hatest::Stream;
using hatest::StreamChunk;

using HiddenCookie = hatest::HiddenAreaTest;

// A host folder for a saved drive, removed with its contents.
struct TempFolder {
  // mkdtemp replaces the six X characters inside the string's own buffer, so it needs the mutable
  // data() and the path is copied from its result.
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hiddencookie-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

constexpr DWORD kKavPages = 15;  // firmware 2.20
// The page type that lay() gives the data pages. Index pages in these tests are built with type 3.
constexpr DWORD kKavData = 2;

// A KAV drive of 15 pages with a cookie service, its area built blank.
struct KavCookie : PluggedArea {
  KavCookie() : PluggedArea(hatest::kavDrive("2.20"), STATUS_OK, Service8::Cookie) {
    ULONGLONG bytes = 0;
    // Asking for the free space makes the service build the blank area now, so a layout that a
    // test lays afterwards is not mistaken for an unbuilt drive.
    EXPECT_EQ(cookie().getHiddenFreeSpace(bytes), STATUS_OK);
  }
  // Lays `stream` over the data pages.
  void lay(const Stream& stream) { stream.write(drive, kKavData); }
  // Reads the chunk stream afresh from the drive. Pages in `listed` are the ones the index names;
  // they are left out, so stream offsets run on from the page before to the page after.
  Stream stream(std::set<std::uint16_t> listed = {}) const {
    Stream s(kKavPages, std::move(listed));
    s.read(drive);
    return s;
  }
  ULONGLONG freeSpace() {
    ULONGLONG bytes = 0;
    EXPECT_EQ(cookie().getHiddenFreeSpace(bytes), STATUS_OK);
    return bytes;
  }
};

// Offsets count bytes of the stream, and sizes include the 4-byte header. Type 1 is a free chunk
// and type 2 an entry.
bool hasChunk(const std::vector<StreamChunk>& chunks, std::size_t at, DWORD type, DWORD size) {
  return std::any_of(chunks.begin(), chunks.end(),
                     [&](const StreamChunk& c) { return c.at == at && c.type == type && c.size == size; });
}

TEST_F(HiddenCookie, AnItemTakesTheFirstFreeChunkThatFits) {
  KavCookie area;
  Stream layout(kKavPages);
  const Bytes filler = hatest::intEntry("F", "1", 0);  // 13 bytes with the header
  // The free chunks land at offsets 0, 36 and 69, with 13-byte fillers between them so that they
  // cannot merge.
  layout.free(23).entry(filler).free(20).entry(filler).free(24).entry(filler).rest();
  area.lay(layout);
  // 4 + 1 + 4 + 1 + 5 + 1 + 4 = 20 bytes.
  ASSERT_EQ(area.cookie().writeHiddenInt("abcd", "efghi", 1), STATUS_OK);
  // With that one taken, the 24-byte chunk is next. It leaves 4 bytes at 69 + 20 = 89, a free
  // chunk that is nothing but its header.
  ASSERT_EQ(area.cookie().writeHiddenInt("abcd", "efghj", 2), STATUS_OK);

  const auto chunks = area.stream().chunks();
  EXPECT_TRUE(hasChunk(chunks, 0, 1, 23)) << "3 bytes too many: skipped";
  EXPECT_TRUE(hasChunk(chunks, 36, 2, 20)) << "an exact fit";
  EXPECT_TRUE(hasChunk(chunks, 69, 2, 20));
  EXPECT_TRUE(hasChunk(chunks, 89, 1, 4)) << "the rest of the 24-byte chunk";
  int value = 0;
  EXPECT_EQ(area.cookie().readHiddenInt("abcd", "efghj", value), STATUS_OK);
  EXPECT_EQ(value, 2);
}

TEST_F(HiddenCookie, AHeaderAcrossAListedPageIsWalked) {
  KavCookie area;
  // The count at offset 6 is 1, and the single ten-byte index entry names page 2. The stream
  // therefore goes from page 1 straight to page 3.
  area.drive.setHiddenPage(0, page(3, {'A', 'H', 'A', '3', 0, 2, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  Stream layout(kKavPages, {2});
  // Header 4, type byte 1, two names of 2 bytes, length field 4 and 493 value bytes make 506. The
  // next header starts 2 bytes before the end of page 1, so its second half is on page 3.
  Bytes payload = hatest::binEntry("S", "K", Bytes(506 - 4 - 9, 0x11));
  layout.entry(payload).rest();  // the free chunk's header at page 1, offset 506
  area.lay(layout);
  // Of 15 pages, one is the index and one is listed, which leaves 13 for the stream.
  EXPECT_EQ(area.freeSpace(), 13u * 508 - 506);
  // The buffer is larger than the value, so the length coming back shows the stored size and not
  // the capacity.
  DWORD length = 600;
  Bytes read(600);
  EXPECT_EQ(area.cookie().readHiddenBinary("S", "K", read.data(), length), STATUS_OK);
  EXPECT_EQ(length, 506u - 4 - 9);
}

TEST_F(HiddenCookie, ALongerValueMovesAndAnEqualOneStays) {
  KavCookie area;
  // This entry takes 4 + 1 + 2 + 2 + 4 = 13 bytes, counting the string's NUL. The five-letter
  // value below needs 15 and cannot stay in that place.
  ASSERT_EQ(area.cookie().writeHiddenString("S", "K", "abc"), STATUS_OK);
  auto chunks = area.stream().chunks();
  ASSERT_EQ(chunks[0].type, 2u);
  const DWORD first = chunks[0].size;

  ASSERT_EQ(area.cookie().writeHiddenString("S", "K", "abcde"), STATUS_OK);
  chunks = area.stream().chunks();
  EXPECT_TRUE(hasChunk(chunks, 0, 1, first)) << "the old place is free";
  const auto moved = std::find_if(chunks.begin(), chunks.end(), [](const StreamChunk& c) { return c.type == 2; });
  ASSERT_NE(moved, chunks.end());
  EXPECT_NE(moved->at, 0u);

  // The same length as before, so the entry is overwritten where it is and its offset must not
  // change.
  ASSERT_EQ(area.cookie().writeHiddenString("S", "K", "vwxyz"), STATUS_OK);
  const auto again = area.stream().chunks();
  const auto stayed = std::find_if(again.begin(), again.end(), [](const StreamChunk& c) { return c.type == 2; });
  ASSERT_NE(stayed, again.end());
  EXPECT_EQ(stayed->at, moved->at);
  char text[16] = {};
  DWORD size = sizeof text;
  EXPECT_EQ(area.cookie().readHiddenString("S", "K", text, size), STATUS_OK);
  EXPECT_STREQ(text, "vwxyz");
}

TEST_F(HiddenCookie, AChunkEndingAtTheLastPageReadsBack) {
  KavCookie area;
  Stream layout(kKavPages);
  const Bytes value(100, 0x42);
  const Bytes payload = hatest::binEntry("end", "k", value);
  // The entry takes 4 + 111 = 115 bytes, so the free chunk before it is 7112 - 115 = 6997 long. No
  // rest() follows: the entry's last byte is the stream's last byte, and a walk must stop there
  // without looking for another header.
  layout.free(static_cast<DWORD>(layout.size() - payload.size() - 4)).entry(payload);
  area.lay(layout);
  Bytes read(100);
  DWORD length = 100;
  EXPECT_EQ(area.cookie().readHiddenBinary("end", "k", read.data(), length), STATUS_OK);
  EXPECT_EQ(read, value);
}

TEST_F(HiddenCookie, AdjacentFreeChunksMergeAtTheNextFlush) {
  KavCookie area;
  Stream layout(kKavPages);
  const Bytes filler = hatest::intEntry("F", "1", 0);
  // The free chunks lie side by side at 13 and 113, and the second filler at 163 keeps them apart
  // from the rest.
  layout.entry(filler).free(100).free(50).entry(filler).rest();
  area.lay(layout);
  // The entry needs 4 + 1 + 4 + 2 + 201 = 212 bytes. It does not fit into the merged 150 either,
  // so it goes to the tail and leaves the merged chunk visible.
  const std::string big(200, 'x');
  ASSERT_EQ(area.cookie().writeHiddenString("big", "k", big.c_str()), STATUS_OK);
  const auto chunks = area.stream().chunks();
  EXPECT_TRUE(hasChunk(chunks, 13, 1, 150));
  EXPECT_FALSE(hasChunk(chunks, 113, 1, 50)) << "its header now lies inside the merged chunk";
}

// A whole-page item of the test's own: its page holds its id in the first
// four data bytes.
class PageItem : public CHAActiveChunk {
 public:
  explicit PageItem(DWORD id = 0) : m_id(id) {}
  // The new item has id 0 until assign() copies the id over.
  std::unique_ptr<CHAChunk> create() const override { return std::make_unique<PageItem>(); }
  DWORD getSize() const override { return HA_DATA_AREA_SIZE; }
  bool load() override { return true; }
  STATUS writeHeader(bool flushNow) override {
    // Nothing is written by the item itself; it passes the flush on to its position, if it has
    // one.
    if (flushNow && getPosition()) getPosition()->scatter();
    return STATUS_OK;
  }
  STATUS readWholePage(CHAPageMgr&, WORD) override { return STATUS_OK; }
  STATUS writeWholePage(CHAPageMgr& mgr, WORD page, bool) override {
    // A page that cannot be had is answered as a communication failure, the status the failed
    // split test also expects.
    CHAPage* p = mgr.getPage(page, static_cast<int>(mgr.getDataPageType()));
    if (!p) return STATUS_COMMUNICATION_FAILURE;
    const BYTE id[4] = {static_cast<BYTE>(m_id), static_cast<BYTE>(m_id >> 8), 0, 0};
    p->writeAt(id, 4, 0);
    return p->commit(mgr.getDataPageType(), true);
  }
  DWORD getId() const override { return m_id; }
  void assign(const CHAChunk& other) override {
    CHAChunk::assign(other);
    // The base part is copied for any chunk, but the id only when the other one is a PageItem too;
    // otherwise the cast gives null and the id stays.
    if (auto* item = dynamic_cast<const PageItem*>(&other)) m_id = item->m_id;
  }

 private:
  DWORD m_id;
};

TEST_F(HiddenCookie, WholePagesAreCutFromFreeSpaceUpToSixteen) {
  KavCookie area;
  // Tests that use the chunk manager directly, past the cookie service, call this themselves
  // before they place or find anything.
  area.mgr->verifyVersion();
  CHAChunkMgr chunks(*area.mgr);
  // The blank area's one free chunk starts at page 1, offset 0.
  PageItem first(0x31);
  EXPECT_EQ(chunks.placeWholePage(0x31, first), STATUS_OK);
  EXPECT_EQ(area.mgr->getPageOfId(0x31), 1);
  // A free chunk that starts inside a page is split at the page boundary.
  Stream layout(kKavPages, {1});
  layout.entry(hatest::intEntry("A", "b", 1)).rest();
  // The layout is written to the drive behind the manager's back, so pages it has cached must go
  // or it would work on the old content.
  area.mgr->dropCache();
  area.lay(layout);
  PageItem second(0x32);
  EXPECT_EQ(chunks.placeWholePage(0x32, second), STATUS_OK);
  EXPECT_EQ(area.mgr->getPageOfId(0x32), 3);
  // With pages 1 and 3 listed, offset 508 now means page 4. Pages 4 to 14 make the 11 pages of the
  // second free chunk.
  const auto after = area.stream({1, 3}).chunks();
  EXPECT_TRUE(hasChunk(after, 13, 1, 508 - 13)) << "the part before the boundary stays free";
  EXPECT_TRUE(hasChunk(after, 508, 1, 11u * 508)) << "the part after the page";

  std::vector<HAIndexEntry> sixteen;
  // The ids run from 100 to 115, so 0x33, which is 51, is not among them and would need a
  // seventeenth index entry.
  for (WORD n = 0; n < 16; ++n) sixteen.push_back({static_cast<WORD>(n + 1), {}, DWORD{100} + n});
  Bytes index = {'A', 'H', 'A', '3', 0, 2, 16, 0};
  for (const HAIndexEntry& e : sixteen) {
    // Ten bytes for an index entry: the page in two, four zero bytes, then the id in four, low
    // byte first.
    const Bytes entry = {static_cast<BYTE>(e.page), 0, 0, 0, 0, 0, static_cast<BYTE>(e.id), 0, 0, 0};
    index.insert(index.end(), entry.begin(), entry.end());
  }
  area.mgr->dropCache();
  area.drive.setHiddenPage(0, page(3, index));
  PageItem third(0x33);
  EXPECT_EQ(chunks.placeWholePage(0x33, third), STATUS_HIDDEN_AREA_FULL);
}

TEST_F(HiddenCookie, AFailedBoundarySplitLeavesTheFreeChunkAsItWas) {
  KavCookie area;
  area.mgr->verifyVersion();
  Stream layout(kKavPages);
  layout.entry(hatest::intEntry("A", "b", 1)).rest();
  area.lay(layout);
  area.mgr->dropCache();
  // The free chunk starts at 13, so the whole page would begin at offset 508, the start of page 2.
  // The split needs a header there, and the drive refuses that page.
  area.drive.refuseHiddenPage(2);
  CHAChunkMgr chunks(*area.mgr);
  PageItem item(0x40);
  EXPECT_EQ(chunks.placeWholePage(0x40, item), STATUS_COMMUNICATION_FAILURE);
  // Flushing after the failure brings out any half-made split still held in the cache; the free
  // chunk read back must have its full 7099 bytes.
  area.mgr->flushAll();
  area.drive.refuseHiddenPage(2, false);
  EXPECT_TRUE(hasChunk(area.stream().chunks(), 13, 1, 14u * 508 - 13));
}

TEST_F(HiddenCookie, WalksListEachFreeChunkOnce) {
  KavCookie area;
  Stream layout(kKavPages);
  layout.free(30).entry(hatest::intEntry("A", "b", 1)).free(40).entry(hatest::intEntry("A", "c", 1)).rest();
  area.lay(layout);
  area.mgr->verifyVersion();
  CHAChunkMgr chunks(*area.mgr);
  const CHAIniEntry missing("none", "none");
  // The name is absent, so the search walks to the end of the stream and meets all the free
  // chunks. The second search must start a new list: carrying on with the old one would give 6
  // instead of 3.
  EXPECT_EQ(chunks.find(missing, CHAChunk::HA_CHUNKID_INI, kKavData), nullptr);
  EXPECT_EQ(chunks.find(missing, CHAChunk::HA_CHUNKID_INI, kKavData), nullptr);
  EXPECT_EQ(chunks.getFreeList().size(), 3u);
}

TEST_F(HiddenCookie, EntriesOfOneNameAndTwoTypesCoexist) {
  KavCookie area;
  ASSERT_EQ(area.cookie().writeHiddenString("A", "B", "text"), STATUS_OK);
  ASSERT_EQ(area.cookie().writeHiddenInt("A", "B", -7), STATUS_OK);
  int value = 0;
  EXPECT_EQ(area.cookie().readHiddenInt("A", "B", value), STATUS_OK);
  EXPECT_EQ(value, -7);
  char text[5] = {};
  // "text" needs 5 bytes with its NUL. The refused call reports that number in size, and the next
  // read uses it as it is.
  DWORD size = 4;
  EXPECT_EQ(area.cookie().readHiddenString("A", "B", text, size), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(area.cookie().readHiddenString("A", "B", text, size), STATUS_OK);
  EXPECT_STREQ(text, "text");

  // Deleting goes by section and key without regard to type, so one call removes both the string
  // and the integer.
  EXPECT_EQ(area.cookie().delHiddenEntry("A", "B"), STATUS_OK);
  EXPECT_EQ(area.cookie().readHiddenInt("A", "B", value), STATUS_DATA_NOT_FOUND);
  EXPECT_EQ(area.cookie().readHiddenString("A", "B", text, size), STATUS_DATA_NOT_FOUND);
  EXPECT_EQ(area.cookie().delHiddenEntry("A", "B"), STATUS_DATA_NOT_FOUND);
  // The full 14 pages of 508 bytes are free again, so neither the entries nor their headers left
  // anything behind.
  EXPECT_EQ(area.freeSpace(), 7112u);
}

TEST_F(HiddenCookie, AnEmptyByteStringTakesItsNamesAndLength) {
  KavCookie area;
  // A null buffer is accepted here because the length is 0; with a length of 1 it is refused as a
  // wrong parameter.
  ASSERT_EQ(area.cookie().writeHiddenBinary("sect", "ky", nullptr, 0), STATUS_OK);
  EXPECT_EQ(area.freeSpace(), 7112u - (4 + 1 + 4 + 1 + 2 + 1 + 4));
  BYTE none[1];
  DWORD length = 1;
  EXPECT_EQ(area.cookie().readHiddenBinary("sect", "ky", none, length), STATUS_OK);
  EXPECT_EQ(length, 0u);
  // Zero capacity with a two-byte value: the read must refuse and report the 2 bytes it needs.
  length = 0;
  ASSERT_EQ(area.cookie().writeHiddenBinary("sect", "ky", reinterpret_cast<const BYTE*>("ab"), 2), STATUS_OK);
  EXPECT_EQ(area.cookie().readHiddenBinary("sect", "ky", none, length), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 2u);
}

TEST_F(HiddenCookie, ASectionIsDeletedInOneCallThatWritesEachPageOnce) {
  KavCookie area;
  // The four entries take 410, 13, 410 and 13 bytes, 846 in all. That reaches past offset 508, so
  // the section is spread over pages 1 and 2.
  const std::string long1(400, 'a'), long2(400, 'b');
  ASSERT_EQ(area.cookie().writeHiddenString("S", "1", long1.c_str()), STATUS_OK);
  ASSERT_EQ(area.cookie().writeHiddenInt("T", "x", 5), STATUS_OK);
  ASSERT_EQ(area.cookie().writeHiddenString("S", "2", long2.c_str()), STATUS_OK);
  ASSERT_EQ(area.cookie().writeHiddenInt("S", "3", 3), STATUS_OK);
  area.drive.journal().clear();

  EXPECT_EQ(area.cookie().delHiddenSection("S"), STATUS_OK);

  // A multiset keeps repeats, so a page written twice during the three deletions would make the
  // comparison fail.
  std::multiset<std::uint16_t> written;
  for (const auto& s : area.sent())
    if (s.code == 0x130) written.insert(s.page);
  EXPECT_EQ(written, (std::multiset<std::uint16_t>{1, 2}));
  int value = 0;
  EXPECT_EQ(area.cookie().readHiddenInt("T", "x", value), STATUS_OK);
  EXPECT_EQ(area.cookie().readHiddenInt("S", "3", value), STATUS_DATA_NOT_FOUND);
  EXPECT_EQ(area.cookie().delHiddenSection("S"), STATUS_DATA_NOT_FOUND);
}

std::string fileText(const wchar_t* path) {
  // Binary mode keeps the CR LF pairs that the expected texts spell out.
  ifstream_unicode in(path, std::ios::in | std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(HiddenCookie, TheEntryDumpListsEveryEntryAndTheFreeSpace) {
  KavCookie area;
  ASSERT_EQ(area.cookie().writeHiddenInt("QB App", "Language", 1033), STATUS_OK);
  ASSERT_EQ(area.cookie().writeHiddenString("QB App", "Name", "drive"), STATUS_OK);
  ASSERT_EQ(area.cookie().writeHiddenBinary("MRVT", "W", reinterpret_cast<const BYTE*>("xy"), 2), STATUS_OK);
  const std::string big(5000, 'z');
  ASSERT_EQ(area.cookie().writeHiddenString("L", "long", big.c_str()), STATUS_OK);

  EXPECT_EQ(area.cookie().dumpHiddenEntries(L"C:\\entries.txt", false), STATUS_OK);
  // The sizes of the four entries with their headers, in the order written; 2033 bytes remain. For
  // the first: 4 + 1 + 7 + 9 + 4 = 25.
  const ULONGLONG free = 7112 - 25 - 23 - 18 - 5013;
  EXPECT_EQ(fileText(L"C:\\entries.txt"), "[QB App (int)]\r\nLanguage = 1033\r\n"
                                          "[QB App (string)]\r\nName = drive\r\n"
                                          "[MRVT (binary)]\r\nW = binary here - no dump\n"
                                          "[L (string)]\r\nlong = string larger then 4096 bytes\r\n"
                                          "Hidden area free space = " +
                                              std::to_string(free) + " bytes.\r\n");
  // The flag true prints the binary value's bytes in place of the notice.
  EXPECT_EQ(area.cookie().dumpHiddenEntries(L"C:\\binary.txt", true), STATUS_OK);
  EXPECT_NE(fileText(L"C:\\binary.txt").find("[MRVT (binary)]\r\nW = xy\n"), std::string::npos);
  EXPECT_EQ(area.cookie().dumpHiddenEntries(L"C", false), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(area.cookie().dumpHiddenEntries(L"C:\\no such folder\\x.txt", false), STATUS_WRONG_PARAMETERS);
}

TEST_F(HiddenCookie, ThePageDumpShowsEachPageInHex) {
  KavCookie area;
  std::wostringstream out;
  EXPECT_EQ(area.cookie().dumpHiddenPages(out, true), STATUS_OK);
  const std::wstring text = out.str();
  // "page: 0" has 7 characters, so the gap fills the label up to 20.
  const std::wstring gap(13, L' ');
  EXPECT_EQ(text.substr(0, 20 + 12 * 5 + 2),
            L"page: 0" + gap + L" 0x41 0x48 0x41 0x33 0x00 0x02 0x00 0x00 0x00 0x00 0x00 0x00\r\n");
  // Neither hex digits nor the 0x prefix contain a p, so counting that letter counts the page
  // labels.
  EXPECT_EQ(std::count(text.begin(), text.end(), L'p'), 15);
  // Read low byte first, these bytes are 0x10001BC8: type 1 in the top four bits and size 0x1BC8 =
  // 7112, the blank area's one free chunk.
  EXPECT_NE(text.find(L"page: 1" + gap + L" 0xC8 0x1B 0x00 0x10"), std::wstring::npos);
  // A byte prints as 5 characters. The first row holds 12 bytes and 31 rows of 16 follow, 508
  // bytes in 32 rows, each ended by CR LF.
  EXPECT_EQ(text.size(), 15 * (20 + 508 * 5 + 32 * 2) + 5) << "pages 10 to 14 have two digits";
}

TEST_F(HiddenCookie, FreeSpaceCountsFreeChunksOnly) {
  KavCookie area;
  EXPECT_EQ(area.freeSpace(), 7112u);
  Stream full(kKavPages);
  // Names, type, length field and header take 13 bytes, so this value fills the stream to its last
  // byte.
  full.entry(hatest::binEntry("F", "k", Bytes(7112 - 4 - 9, 1)));
  area.lay(full);
  EXPECT_EQ(area.freeSpace(), 0u) << "a full area";
  EXPECT_EQ(area.cookie().writeHiddenInt("A", "b", 1), STATUS_HIDDEN_AREA_FULL);
  area.drive.refuseHiddenPage(1);
  // The 7 is a marker: a failed call must leave the caller's variable as it was.
  ULONGLONG bytes = 7;
  EXPECT_EQ(area.cookie().getHiddenFreeSpace(bytes), STATUS_COMMUNICATION_FAILURE);
  EXPECT_EQ(bytes, 7u);
}

TEST_F(HiddenCookie, FreeAndUsedSpaceAlwaysCoverTheStream) {
  KavCookie area;
  // Page 5 is listed in the index, so the rounds also run across a gap in the stream, which keeps
  // 13 pages.
  area.drive.setHiddenPage(0, page(3, {'A', 'H', 'A', '3', 0, 2, 1, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  Stream blank(kKavPages, {5});
  area.lay(blank.rest());
  // A fixed seed makes the sequence of writes and deletions the same in every run, so a failing
  // round can be repeated.
  std::mt19937 engine(26);
  std::map<std::string, std::string> stored;
  for (int round = 0; round < 120; ++round) {
    const std::string key = "k" + std::to_string(engine() % 12);
    if (engine() % 3 == 0) {
      const STATUS status = area.cookie().delHiddenEntry("S", key.c_str());
      // erase() returns how many keys it removed, so the model itself says whether the drive
      // should have found the entry.
      EXPECT_EQ(status, stored.erase(key) ? STATUS_OK : STATUS_DATA_NOT_FOUND);
    } else {
      const std::string value(engine() % 700, static_cast<char>('a' + engine() % 26));
      const STATUS status = area.cookie().writeHiddenString("S", key.c_str(), value.c_str());
      ASSERT_TRUE(status == STATUS_OK || status == STATUS_HIDDEN_AREA_FULL) << status;
      // A refused write leaves the model alone. The final loop then demands the earlier value, so
      // running out of space must not destroy the entry being replaced.
      if (status == STATUS_OK) stored[key] = value;
    }
    const auto chunks = area.stream({5}).chunks();
    ULONGLONG freeBytes = 0, used = 0;
    for (const StreamChunk& c : chunks) (c.type == 1 ? freeBytes : used) += c.size;
    // The chunks must cover the stream without gap or overlap after every round, 13 * 508 = 6604
    // bytes, and the service's own count must agree with the sum read from the drive.
    EXPECT_EQ(freeBytes + used, (kKavPages - 1 - 1) * 508u) << "round " << round;
    EXPECT_EQ(area.freeSpace(), freeBytes) << "round " << round;
  }
  for (const auto& [key, value] : stored) {
    std::vector<char> text(value.size() + 1);
    DWORD size = static_cast<DWORD>(text.size());
    EXPECT_EQ(area.cookie().readHiddenString("S", key.c_str(), text.data(), size), STATUS_OK);
    EXPECT_EQ(std::string(text.data()), value);
  }
}

TEST_F(HiddenCookie, AValuePastTheChunkSizeIsRefused) {
  KavCookie area;
  area.drive.journal().clear();
  const BYTE byte = 0;
  // Header and names come on top of a value that already has the maximum size. Just one byte
  // stands behind the pointer, so the refusal must come before the value is read.
  EXPECT_EQ(area.cookie().writeHiddenBinary("S", "K", &byte, CHAChunk::MAX_SIZE), STATUS_HIDDEN_AREA_FULL);
  for (const auto& s : area.sent()) EXPECT_NE(s.code, 0x130);
}

TEST_F(HiddenCookie, NullNamesAndBuffersAreRefused) {
  KavCookie area;
  int value = 0;
  DWORD size = 4;
  char text[4];
  BYTE bytes[4];
  ULONGLONG free = 0;
  EXPECT_EQ(area.cookie().writeHiddenString(nullptr, "k", "v"), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(area.cookie().writeHiddenString("s", "k", nullptr), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(area.cookie().writeHiddenInt(nullptr, "k", 1), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(area.cookie().writeHiddenBinary(nullptr, "k", bytes, 1), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(area.cookie().writeHiddenBinary("s", "k", nullptr, 1), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(area.cookie().readHiddenString(nullptr, "k", text, size), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(area.cookie().readHiddenInt(nullptr, "k", value), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(area.cookie().readHiddenBinary(nullptr, "k", bytes, size), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(area.cookie().delHiddenEntry(nullptr, "k"), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(area.cookie().delHiddenSection(nullptr), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(area.cookie().dumpHiddenEntries(nullptr, false), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(area.cookie().dumpHiddenPagesToFile(nullptr, false), STATUS_WRONG_PARAMETERS);
  // The entry has to exist and size has to be ample, so that the null buffer is the one reason
  // left for the next read to fail.
  ASSERT_EQ(area.cookie().writeHiddenString("s", "k", "value"), STATUS_OK);
  size = 100;
  EXPECT_EQ(area.cookie().readHiddenString("s", "k", nullptr, size), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(area.cookie().getHiddenFreeSpace(free), STATUS_OK);
}

TEST_F(HiddenCookie, AVersionTwoAreaWhereThreeIsExpectedIsRefused) {
  PluggedArea area(hatest::q5Drive(3), STATUS_OK, Service8::Cookie);
  // After the AHA3 mark come the bytes 0 and 2, the same that formatting writes on a version 2
  // drive.
  area.drive.setHiddenPage(0, page(3, {'A', 'H', 'A', '3', 0, 2, 0, 0}));
  int value = 0;
  EXPECT_EQ(area.cookie().readHiddenInt("a", "b", value), STATUS_WRONG_HIDDEN_AREA_VERSION);
  EXPECT_EQ(area.cookie().writeHiddenInt("a", "b", 1), STATUS_WRONG_HIDDEN_AREA_VERSION);
  // Once page 0 cannot be read there is no version to judge, so the transport error takes the
  // place of the version error.
  area.drive.refuseHiddenPage(0);
  EXPECT_EQ(area.cookie().readHiddenInt("a", "b", value), STATUS_COMMUNICATION_FAILURE) << "nothing readable";
}

TEST_F(HiddenCookie, FormattingBuildsOrWipesTheArea) {
  PluggedArea area(hatest::q5Drive(2), STATUS_OK, Service8::Cookie);
  // Random content on the pages shows that formatting really writes them, and that page 255 is
  // left alone.
  area.fillRandom();
  const Bytes last = area.drive.hiddenPage(255);
  EXPECT_EQ(area.cookie().formatHiddenArea(true), STATUS_OK);
  EXPECT_EQ(area.drive.hiddenPage(0), page(3, {'A', 'H', 'A', '3', 0, 2, 0, 0}));
  // Low byte first this is 0x1001F808: a free chunk of 0x1F808 = 129032 bytes, which is 254 pages
  // of 508.
  EXPECT_EQ(area.drive.hiddenPage(1), page(0, {0x08, 0xF8, 0x01, 0x10}));
  for (std::uint16_t n = 2; n < 255; ++n) EXPECT_EQ(area.drive.hiddenPage(n), page(0)) << n;
  EXPECT_EQ(area.drive.hiddenPage(255), last);

  ASSERT_EQ(area.cookie().writeHiddenInt("a", "b", 1), STATUS_OK);
  // With false the index page is zeroed as well, so no area exists until the next operation builds
  // a blank one.
  EXPECT_EQ(area.cookie().formatHiddenArea(false), STATUS_OK);
  for (std::uint16_t n = 0; n < 255; ++n) EXPECT_EQ(area.drive.hiddenPage(n), page(0)) << n;
  int value = 0;
  EXPECT_EQ(area.cookie().readHiddenInt("a", "b", value), STATUS_DATA_NOT_FOUND) << "rebuilt blank";
  EXPECT_EQ(area.drive.hiddenPage(0), page(3, {'A', 'H', 'A', '3', 0, 2, 0, 0}));
}

// Altered areas: every operation answers one of the expected statuses and
// nothing crashes or hangs (the ASan build checks the memory).
TEST_F(HiddenCookie, CorruptAreasAnswerWithoutHarm) {
  // A fixed seed again, so a round named by the trace can be replayed. Sixty rounds give each of
  // the six kinds of damage ten turns.
  std::mt19937 engine(4711);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    platform::Machine::instance().reset();
    KavCookie area;
    ASSERT_EQ(area.cookie().writeHiddenInt("S", "i", 1), STATUS_OK);
    ASSERT_EQ(area.cookie().writeHiddenString("S", "s", "text"), STATUS_OK);
    ASSERT_EQ(area.cookie().writeHiddenBinary("S", "b", reinterpret_cast<const BYTE*>("bin"), 3), STATUS_OK);
    Stream stream = area.stream();
    const auto chunks = stream.chunks();
    // The target may be a free chunk as well as one of the three entries, so the damage below
    // meets both kinds.
    const StreamChunk& target = chunks[engine() % chunks.size()];
    switch (round % 6) {
      case 0:  // sizes 0 to 3
        // The type sits in the top four bits of the header and the size in the other 28. A size
        // below 4 does not even cover the header, and 0 would keep a walk on the same spot.
        stream.put32(target.at, target.type << 28 | (engine() % 4));
        break;
      case 1:  // oversize
        stream.put32(target.at, target.type << 28 | (0x0FFFFFFF - engine() % 1000));
        break;
      case 2:  // a name without NUL
        // The fill starts after the header and the type byte and runs to the end of the chunk,
        // leaving no terminator for either name.
        std::fill_n(stream.bytes().begin() + static_cast<std::ptrdiff_t>(target.at + 5), target.size - 5, 'n');
        break;
      case 3: {  // L past the chunk
        // Counts back over the 3 value bytes and the 4-byte length in front of them. This hits the
        // length field of the entry holding "bin"; in other chunks it damages whatever is there.
        const std::size_t l = target.at + target.size - 3 - 4;
        stream.put32(l, 0x7FFFFFFF);
        break;
      }
      case 4:  // index counts past 50
        // The low byte of the count is 0xFF, so it is at least 255 whatever the random high byte
        // adds.
        area.drive.setHiddenPage(0, page(3, {'A', 'H', 'A', '3', 0, 2, 0xFF, static_cast<BYTE>(engine())}));
        break;
      default:  // random bytes
        for (int i = 0; i < 40; ++i) stream.bytes()[engine() % stream.size()] = static_cast<BYTE>(engine());
        break;
    }
    area.lay(stream);

    // STATUS_BUFFER_TOO_SMALL is left out on purpose of the buffers' size: 8192 bytes exceed the
    // whole stream of 7112, so no entry that fits into it can need more.
    const std::set<STATUS> expected = {STATUS_OK, STATUS_COMMUNICATION_FAILURE, STATUS_HIDDEN_AREA_FULL,
                                       STATUS_DATA_NOT_FOUND};
    int value = 0;
    std::vector<char> text(8192);
    Bytes bytes(8192);
    DWORD size = 8192;
    ULONGLONG free = 0;
    EXPECT_TRUE(expected.count(area.cookie().readHiddenInt("S", "i", value)));
    EXPECT_TRUE(expected.count(area.cookie().readHiddenString("S", "s", text.data(), size)));
    // The read before may have changed size, so the capacity is set again.
    size = 8192;
    EXPECT_TRUE(expected.count(area.cookie().readHiddenBinary("S", "b", bytes.data(), size)));
    EXPECT_TRUE(expected.count(area.cookie().getHiddenFreeSpace(free)));
    EXPECT_TRUE(expected.count(area.cookie().writeHiddenInt("T", "new", 2)));
    EXPECT_TRUE(expected.count(area.cookie().writeHiddenString("S", "s", "longer text")));
    EXPECT_TRUE(expected.count(area.cookie().delHiddenSection("S")));
    EXPECT_TRUE(expected.count(area.cookie().dumpHiddenEntries(L"C:\\dump.txt", true)));
  }
}

// The installer's entries through the facade, kept across a save and load
// of the drive.
TEST_F(HiddenCookie, TheInstallersEntriesSurviveTheDrive) {
  const TempFolder folder;
  const Bytes wait = {1, 0, 0, 0};
  const Bytes mark(20, 0x5C);
  {
    PluggedArea area(hatest::q5Drive(2), STATUS_OK, Service8::Cookie);
    const q5::CCookie cookie(area.device.get());
    // Written with narrow names through the service and read back below with wide names through
    // the facade, so both must arrive at the same stored bytes.
    ASSERT_EQ(area.cookie().writeHiddenInt("QB App", "Language", 1031), STATUS_OK);
    ASSERT_EQ(cookie.writeHiddenBinary(L"QB App", L"Wait For Eject", wait.data(), 4), STATUS_OK);
    ASSERT_EQ(cookie.writeHiddenBinary(L"MRVT", L"W", mark.data(), 20), STATUS_OK);
    area.drive.save(folder.path);
  }
  PluggedArea area(sim::Drive::load(folder.path), STATUS_OK, Service8::Cookie);
  const q5::CCookie cookie(area.device.get());
  int language = 0;
  EXPECT_EQ(cookie.readHiddenInt(L"QB App", L"Language", language), STATUS_OK);
  EXPECT_EQ(language, 1031);
  Bytes read(32);
  DWORD length = 32;
  EXPECT_EQ(cookie.readHiddenBinary(L"QB App", L"Wait For Eject", read.data(), length), STATUS_OK);
  // The read sets length to the stored size, and just that part of the 32-byte buffer is compared.
  EXPECT_EQ(Bytes(read.begin(), read.begin() + length), wait);
  length = 32;
  EXPECT_EQ(cookie.readHiddenBinary(L"MRVT", L"W", read.data(), length), STATUS_OK);
  EXPECT_EQ(Bytes(read.begin(), read.begin() + length), mark);
  for (const wchar_t* entry : {L"Language", L"Wait For Eject"})
    EXPECT_EQ(cookie.delHiddenEntry(L"QB App", entry), STATUS_OK) << entry;
  EXPECT_EQ(cookie.delHiddenEntry(L"MRVT", L"W"), STATUS_OK);
  EXPECT_EQ(cookie.readHiddenInt(L"QB App", L"Language", language), STATUS_DATA_NOT_FOUND);
}

TEST_F(HiddenCookie, TwoThreadsWritingAtOnceBothKeepTheirEntries) {
  PluggedArea area(hatest::q5Drive(2), STATUS_OK, Service8::Cookie);
  const q5::CCookie cookie(area.device.get());
  // Both threads use the same 20 keys in different sections through one shared facade. Length and
  // content depend on i, from 8 bytes of 0 to 27 bytes of 19, so a lost or mixed-up entry shows in
  // the reads after the joins.
  const auto writer = [&](const wchar_t* section) {
    for (BYTE i = 0; i < 20; ++i) {
      const Bytes value(8 + i, i);
      const std::wstring key = L"k" + std::to_wstring(i);
      EXPECT_EQ(cookie.writeHiddenBinary(section, key.c_str(), value.data(), static_cast<DWORD>(value.size())),
                STATUS_OK);
    }
  };
  std::thread first(writer, L"one");
  std::thread second(writer, L"two");
  first.join();
  second.join();
  for (const wchar_t* section : {L"one", L"two"}) {
    for (BYTE i = 0; i < 20; ++i) {
      Bytes read(64);
      DWORD length = 64;
      const std::wstring key = L"k" + std::to_wstring(i);
      ASSERT_EQ(cookie.readHiddenBinary(section, key.c_str(), read.data(), length), STATUS_OK) << section << i;
      EXPECT_EQ(Bytes(read.begin(), read.begin() + length), Bytes(8 + i, i));
    }
  }
}

TEST_F(HiddenCookie, OneWriteReadsEachPageOnceAndWritesOnlyWhatChanged) {
  PluggedArea area(hatest::q5Drive(2), STATUS_OK, Service8::Cookie);
  // Fifty entries in place first, so the measured write has a filled stream to search.
  for (int i = 0; i < 50; ++i) {
    const std::string key = "entry" + std::to_string(i);
    ASSERT_EQ(area.cookie().writeHiddenInt("Bench", key.c_str(), i), STATUS_OK);
  }
  const std::vector<Bytes> before = area.pages();
  // Cleared after the preparation, so the journal holds the traffic of the single write that
  // follows.
  area.drive.journal().clear();
  const Bytes value(16, 0xA5);
  ASSERT_EQ(area.cookie().writeHiddenBinary("Bench", "new", value.data(), 16), STATUS_OK);
  const std::vector<Bytes> after = area.pages();

  std::multiset<std::uint16_t> reads, writes;
  // The two codes named here count as page writes, and everything else in the journal as a read.
  for (const auto& s : area.sent()) (s.code == 0x60 || s.code == 0x62 ? writes : reads).insert(s.page);
  for (std::uint16_t p : reads) EXPECT_EQ(reads.count(p), 1u) << "page " << p << " read twice";
  std::multiset<std::uint16_t> changed;
  for (std::uint16_t n = 0; n < after.size(); ++n)
    if (after[n] != before[n]) changed.insert(n);
  // Equality works both ways: a changed page must be written exactly once, and a page whose bytes
  // stayed the same must not be written at all.
  EXPECT_EQ(writes, changed);
}

TEST_F(HiddenCookie, TheServiceFactoryMakesTheCookieOfTheVersion) {
  const struct {
    WORD version;
    const char* made;  // null: none
  } cases[] = {{0, "V1"}, {1, "V1"}, {2, "V2"}, {3, "V2"}, {4, nullptr}};
  for (const auto& c : cases) {
    platform::Machine::instance().reset();
    PluggedArea area(hatest::q5Drive(c.version), STATUS_OK, Service8::Cookie);
    CKAVAPI* service = area.device->queryService(MakeServiceName(8));
    if (!c.made) {
      EXPECT_EQ(service, nullptr) << c.version;
      continue;
    }
    // Both casts are checked against the expected name, so an object that passed as both classes
    // would fail, and so would a null service.
    const bool v1 = dynamic_cast<q5::CCookieImplQ5V1*>(service) != nullptr;
    const bool v2 = dynamic_cast<q5::CCookieImplQ5V2*>(service) != nullptr;
    EXPECT_EQ(v1, std::string(c.made) == "V1") << c.version;
    EXPECT_EQ(v2, std::string(c.made) == "V2") << c.version;
  }
}

}  // namespace
