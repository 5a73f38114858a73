// The Q5 firmware's domain table: the size calculation, the refusals of a new
// layout and what a layout does to the LUNs, their files and the saved state.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

#include "DriveHarness.h"
#include "sim/Drive.h"
#include "sim/StateError.h"

namespace {

using namespace simtest;
using sim::Domain;
using sim::Drive;
using sim::DriveDescription;

// Tests the Q5 domain table through three vendor commands: 0x20 calculates a valid size, 0x21
// reads the table and 0x22 sets a new one. layout turns Records into a count byte and 8-byte
// entries, setLayout sends them, and deviceConfig reads the same form back. The tests then compare
// the drive's table, LUNs, contents, backing files and saved state with what the layout should
// have left. After a refusal layoutError gives the reason, and the drive must be as it was.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  // The top byte is made unsigned before the shift, since a value of 0x80 or more would not fit a
  // signed int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// 64 MiB removable and 8 MiB CD.
constexpr std::uint32_t kRemovableSectors = 64 * 2048;
// Sizes are in sectors of 512 bytes, 2048 to the MiB. A CD block is four of them, hence the
// divisions by 4 below.
constexpr std::uint32_t kCdSectors = 8 * 2048;

// One table entry as it is sent. Hidden domains have no LUN and carry 255 in the LUN byte.
struct Record {
  std::uint8_t type;
  std::uint8_t lun;
  std::uint16_t flags;
  std::uint32_t sectors;
};

// `count` lets a test announce a number of records other than the one that follows. A single {2,
// 0, 0, 64} is encoded as 01 02 00 00 00 40 00 00 00.
Bytes layout(const std::vector<Record>& records, std::optional<std::uint8_t> count = {}) {
  Bytes data{count.value_or(static_cast<std::uint8_t>(records.size()))};
  for (const Record& r : records) {
    data.insert(data.end(), {r.type, r.lun, std::uint8_t(r.flags), std::uint8_t(r.flags >> 8), std::uint8_t(r.sectors),
                             std::uint8_t(r.sectors >> 8), std::uint8_t(r.sectors >> 16), std::uint8_t(r.sectors >> 24)});
  }
  return data;
}

Reply setLayout(Drive& drive, const std::vector<Record>& records) {
  return send(drive, 0, q5Block(0x22), ScsiDirection::Out, layout(records));
}

// The error bits of the last refused vendor command of code 0x22.
std::uint32_t layoutError(const Drive& drive) {
  const std::uint32_t last = drive.firmwareState().lastError;
  // 0x00220020 gives 32. If some other command was refused last, the answer is 0, so its error is
  // not taken for the layout's.
  return last >> 16 == 0x22 ? last & 0xFFFF : 0;
}

// Mode 1 rounds the size up to the type's unit and mode 0 rounds it down; the answer is four
// bytes, low byte first.
Reply validSize(Drive& drive, std::uint8_t type, std::uint32_t sectors, std::uint8_t mode) {
  return sendIn(drive, 0,
                q5Block(0x20, {type, std::uint8_t(sectors), std::uint8_t(sectors >> 8), std::uint8_t(sectors >> 16),
                               std::uint8_t(sectors >> 24), mode}),
                4);
}

Bytes deviceConfig(Drive& drive, std::uint8_t records) {
  // A count byte and 8 bytes per record: three records make 25 bytes.
  const Reply reply = sendIn(drive, 0, q5Block(0x21), 1 + 8 * records);
  EXPECT_TRUE(reply.result.good());
  return reply.data;
}

// Reads the LUN's contents directly rather than by a SCSI command; the offset is in bytes.
Bytes readSectors(Drive& drive, std::uint8_t lun, std::uint64_t offset, std::size_t bytes) {
  Bytes out(bytes);
  EXPECT_TRUE(drive.readLun(lun, offset, out));
  return out;
}

std::vector<sim::LunKind> kinds(const Drive& drive) {
  std::vector<sim::LunKind> result;
  for (const auto& lun : drive.description().luns) result.push_back(lun.kind);
  return result;
}

TEST(Q5DomainLayout, RefusalsNameTheirFirstBitAndChangeNothing) {
  constexpr std::uint8_t R = sim::kDomainRemovable, C = sim::kDomainCd, H = sim::kDomainHidden;
  const std::function<void(Drive&)> none = [](Drive&) {};
  struct Case {
    const char* what;
    std::vector<Record> records;
    std::function<void(Drive&)> setUp;
    std::uint32_t bits;
  };
  // Shrinks LUN 0 and leaves the CD out, so this one valid record runs into a lock, a private area
  // or a hardware failure, whichever the case sets up.
  const Record removableHalf{R, 0, 0, kRemovableSectors / 2};
  // A size of 64 fits the removable unit and is used where another field is to be refused. The
  // flash of the default drive holds both default domains, 131072 + 16384 sectors, so the CD
  // enlarged by one more block no longer fits.
  const std::vector<Case> cases = {
      {"five domains", {{R, 0, 0, 64}, {R, 1, 0, 64}, {R, 2, 0, 64}, {R, 3, 0, 64}, {R, 4, 0, 64}}, none, 32},
      {"a removable LUN byte unlike its position", {{R, 1, 0, 64}}, none, 32},
      {"a hidden domain with a LUN byte", {{R, 0, 0, 64}, {H, 1, 0, 64}}, none, 32},
      {"a removable domain after a hidden one", {{H, 255, 0, 64}, {R, 1, 0, 64}}, none, 32},
      {"no domain with a LUN", {{H, 255, 0, 64}}, none, 32},
      {"the type MTP, not offered", {{R, 0, 0, 64}, {sim::kDomainMtp, 255, 0, 64}}, none, 16},
      {"type 0 with a size", {{R, 0, 0, 64}, {0, 1, 0, 64}}, none, 16},
      {"type 7", {{R, 0, 0, 64}, {7, 1, 0, 64}}, none, 16},
      {"a removable size off its unit", {{R, 0, 0, 100}}, none, 2},
      {"a CD size off its unit", {{R, 0, 0, 64}, {C, 1, 0, 6}}, none, 2},
      {"a removable domain of size 0", {{R, 0, 0, 0}}, none, 2},
      {"more than the flash", {{R, 0, 0, kRemovableSectors}, {C, 1, 0, kCdSectors + 4}}, none, 2},
      {"a locked CD that would change", {removableHalf}, [](Drive& d) { d.setCdLocked(1, true); }, 4},
      {"a locked CD before a private area",
       {removableHalf},
       [](Drive& d) {
         // Both obstacles are in place and just bit 4 comes back: the locked CD is reported before
         // the private area.
         d.setCdLocked(1, true);
         d.setPrivateAreaSectors(0, 64);
       },
       4},
      {"a private area that would change", {removableHalf}, [](Drive& d) { d.setPrivateAreaSectors(0, 64); }, 1},
      {"a hardware failure", {removableHalf}, [](Drive& d) { d.setLayoutFailure(true); }, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new drive for each case keeps a lock or a forced failure from reaching the next one.
    Drive drive(DriveDescription::q5());
    // The setup runs before the snapshots, since a private area already changes the table and the
    // blocks shown.
    c.setUp(drive);
    // A refused layout must not touch the contents either; this sector would show a refill.
    const Bytes marker(512, 0x5A);
    ASSERT_TRUE(drive.writeLun(0, 0, marker));
    const auto table = drive.firmwareState().domains;
    const std::uint64_t shown = drive.lunStatus(0).blocks;  // a private area's public part
    const Reply reply = setLayout(drive, c.records);
    EXPECT_TRUE(reply.checkCondition(0x9, 0x80));
    EXPECT_EQ(layoutError(drive), c.bits);
    EXPECT_EQ(drive.firmwareState().domains, table);
    EXPECT_EQ(kinds(drive), (std::vector{sim::LunKind::Removable, sim::LunKind::Cd}));
    EXPECT_EQ(drive.lunStatus(0).blocks, shown);
    EXPECT_EQ(drive.lunStatus(1).blocks, kCdSectors / 4);
    EXPECT_EQ(readSectors(drive, 0, 0, 512), marker);
  }
}

TEST(Q5DomainLayout, CountsUnlikeTheDataPhaseAreRefused) {
  Drive drive(DriveDescription::q5());
  // A count of zero agrees with its data phase, so it is the table check that refuses it, with bit
  // 32.
  EXPECT_TRUE(send(drive, 0, q5Block(0x22), ScsiDirection::Out, layout({})).checkCondition(0x9, 0x80));
  EXPECT_EQ(layoutError(drive), 32u);
  // Two records are announced and one follows, 9 bytes instead of 17. This is refused as a
  // malformed command, before the table is judged.
  const Bytes shortPhase = layout({{2, 0, 0, 64}}, 2);
  EXPECT_TRUE(send(drive, 0, q5Block(0x22), ScsiDirection::Out, shortPhase).checkCondition(0x5, 0x24));
  EXPECT_EQ(drive.firmwareState().domains.size(), 2u);
}

TEST(Q5DomainLayout, ValidSizesRoundToTheUnitWithinTheFlash) {
  DriveDescription description = DriveDescription::q5();
  description.luns = {sim::LunDescription::removable(480), sim::LunDescription::cd(3)};
  // A flash that is a multiple of neither unit makes the upper limit differ by type: 41 x 24 = 984
  // for removable domains and 83 x 12 = 996 for CDs.
  description.flashSectors = 1000;
  description.serviceFields.domains.units[sim::kDomainRemovable] = 24;
  description.serviceFields.domains.units[sim::kDomainCd] = 12;
  Drive drive(description);
  struct Case {
    std::uint8_t type;
    std::uint32_t sectors;
    std::uint8_t mode;
    std::uint32_t valid;
  };
  // For unit 24, 100 goes up to 120 or down to 96, and 96 stays. Rounding 999 up would give 1008,
  // beyond the flash, so 984 is the answer. A hidden domain has no unit here and keeps its 7, and
  // the largest 32-bit size must be cut to 996 without wrapping round.
  const Case cases[] = {
      {2, 100, 1, 120},  {2, 100, 0, 96},   {2, 96, 1, 96},       {2, 0, 1, 0},          {3, 13, 1, 24},
      {3, 13, 0, 12},    {3, 11, 0, 0},     {1, 7, 0, 7},         {2, 999, 1, 984},      {2, 5000, 0, 984},
      {3, 0xFFFFFFFF, 1, 996},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << " " << c.sectors << " mode " << int(c.mode));
    const Reply reply = validSize(drive, c.type, c.sectors, c.mode);
    ASSERT_TRUE(reply.result.good());
    EXPECT_EQ(le32(reply.data, 0), c.valid);
  }
  EXPECT_TRUE(validSize(drive, sim::kDomainMtp, 64, 1).checkCondition(0x9, 0x80));
  // Modes other than 0 and 1 are refused.
  EXPECT_TRUE(validSize(drive, 2, 64, 2).checkCondition(0x9, 0x80));
}

TEST(Q5DomainLayout, ServiceRecordsGiveTheSettingsAndTheFixedFlash) {
  DriveDescription description = DriveDescription::q5();
  description.flashSectors = 200000;
  description.serviceFields.domains.maxDomains = 6;
  description.serviceFields.domains.types = {2, 3};
  Drive drive(description);
  const Reply config = sendIn(drive, 0, q5Block(0x00, {4, 0, 11, 0, 0, 0, 0}), 11);
  ASSERT_TRUE(config.result.good());
  EXPECT_EQ(config.data, (Bytes{4, 0, 1, 0, 11, 0, 7, 2, 2, 3, 0}));
  // The table now covers just 64 sectors, while the flash size reported below must stay at 200000.
  ASSERT_TRUE(setLayout(drive, {{2, 0, 0, 64}}).result.good());
  const Reply root = sendIn(drive, 0, q5Block(0x00, {3, 0, 39, 0, 0, 0, 0}), 39);
  // The flash size fills bytes 35 to 38, the last four of the 39 requested.
  EXPECT_EQ(le32(root.data, 35), 200000u);
  EXPECT_EQ(drive.description().flashSectors, 200000u);
}

TEST(Q5DomainLayout, ALayoutRebuildsTheLunsAndTheTable) {
  DriveDescription description = DriveDescription::q5();
  // The default flash is filled by the first two domains; the hidden one of 1000 sectors needs
  // more room.
  description.flashSectors = 200000;
  Drive drive(description);
  // The lock does not stop a layout that leaves the CD with its place and size.
  drive.setCdLocked(1, true);
  const Bytes marker(2048, 0xC3);
  ASSERT_TRUE(drive.writeLun(1, 0, marker));
  // The CD keeps its place and lock; a write-protected hidden domain follows.
  ASSERT_TRUE(setLayout(drive, {{2, 0, 0x0009, kRemovableSectors}, {3, 1, 0, kCdSectors}, {1, 255, 1, 1000}})
                  .result.good());
  const Bytes table = deviceConfig(drive, 3);
  // Flag 1 is write protection and flag 8 the CD's lock. The lock comes from the drive and not
  // from the layout: the 9 sent for the removable domain reads back as 1, and the 0 sent for the
  // CD as 8. The sizes are 0x20000, 0x4000 and 0x3E8, low byte first.
  EXPECT_EQ(table, (Bytes{3, 2, 0, 1, 0, 0, 0, 2, 0, 3, 1, 8, 0, 0, 0x40, 0, 0, 1, 255, 1, 0, 0xE8, 3, 0, 0}));
  EXPECT_TRUE(drive.lunStatus(0).writeProtected);
  EXPECT_EQ(readSectors(drive, 1, 0, 2048), marker);
  // The hidden domain is in the table but gets no LUN.
  EXPECT_EQ(drive.lunCount(), 2);

  // A CD first and two removable domains: new LUNs serve at once.
  drive.setCdLocked(1, false);
  ASSERT_TRUE(setLayout(drive, {{3, 0, 0, 8192}, {2, 1, 0, 64 * 100}, {2, 2, 0, 64 * 200}}).result.good());
  EXPECT_EQ(kinds(drive), (std::vector{sim::LunKind::Cd, sim::LunKind::Removable, sim::LunKind::Removable}));
  EXPECT_EQ(drive.lunStatus(2).blocks, 64u * 200);
  // READ CAPACITY must succeed on the new LUN at the first command.
  EXPECT_TRUE(sendIn(drive, 2, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).result.good());
  // The protection belonged to the old removable domain; the new ones were sent with flags 0.
  EXPECT_FALSE(drive.lunStatus(1).writeProtected);

  // One domain: the vanished LUNs answer "not supported".
  ASSERT_TRUE(setLayout(drive, {{2, 0, 0, 64}}).result.good());
  EXPECT_EQ(drive.lunCount(), 1);
  EXPECT_TRUE(sendIn(drive, 1, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).checkCondition(0x5, 0x25));
}

TEST(Q5DomainLayout, DomainCommandsNameDomainsByTableIndex) {
  Drive drive(DriveDescription::q5());
  ASSERT_TRUE(
      setLayout(drive, {{3, 0, 0, kCdSectors}, {2, 1, 0, kRemovableSectors - 64}, {1, 255, 0, 64}}).result.good());
  // Set on LUN 1, so the query below has a private size to report.
  drive.setPrivateAreaSectors(1, 128);
  const Bytes sector(512, 0x77);
  // The parameters name domain 1 and its sector 5, so the data must appear on LUN 1 at byte 5 *
  // 512.
  EXPECT_TRUE(send(drive, 0, q5Block(0x6A, {1, 5, 0, 0, 0}), ScsiDirection::Out, sector).result.good());
  EXPECT_EQ(readSectors(drive, 1, 5 * 512, 512), sector);
  const Reply area = sendIn(drive, 0, q5Block(0xA0, {1}), 16);
  // The first size is that of the whole domain, 131008 sectors, with the private area not taken
  // off; the private 128 follow.
  EXPECT_EQ(le32(area.data, 0), kRemovableSectors - 64);
  EXPECT_EQ(le32(area.data, 4), 128u);
  // The hidden domain (index 2) and the CD (0) are no removable domains.
  EXPECT_TRUE(send(drive, 0, q5Block(0x6A, {2}), ScsiDirection::Out, sector).checkCondition(0x9, 0x80));
  // Index 0 is the CD here, though the command itself is sent to LUN 0.
  EXPECT_TRUE(sendIn(drive, 0, q5Block(0xA0, {0}), 16).checkCondition(0x9, 0x80));
}

// Writes `bytes` of what a new domain holds with the pattern fill.
void writeFilled(const std::filesystem::path& path, std::uint64_t bytes) {
  Bytes content = sim::domainFillPattern();
  // Resizing cuts the pattern for a small domain and fills up with zeros for a larger one.
  content.resize(bytes, 0);
  writeFile(path, content);
}

bool same(const std::filesystem::path& a, const std::filesystem::path& b) {
  // cmp succeeds just for identical files, so the word is printed in that case alone.
  return run("cmp '" + a.string() + "' '" + b.string() + "' && echo same").find("same") != std::string::npos;
}

TEST(Q5DomainLayout, FileBackedLunsKeepTheirFilesResized) {
  TempDir dir;
  DriveDescription description = DriveDescription::q5();
  description.luns[0].file = dir.path() / "lun0.img";
  description.luns[1].file = dir.path() / "lun1.img";
  Drive drive(description);
  // Written off the start of LUN 0, so a refill or a shifted file would show in the comparison.
  ASSERT_TRUE(drive.writeLun(0, 4096, Bytes(4096, 0x11)));
  // The CD's old bytes must be gone after the first layout, which makes it a new domain.
  ASSERT_TRUE(drive.writeLun(1, 0, Bytes(2048, 0x22)));
  // Copying the backing file here relies on the writes having reached it while the drive is still
  // open.
  std::filesystem::copy_file(dir.path() / "lun0.img", dir.path() / "before0.img");

  // LUN 0 is kept; the CD shrinks to 4 MiB and is new.
  ASSERT_TRUE(setLayout(drive, {{2, 0, 0, kRemovableSectors}, {3, 1, 0, 8192}}).result.good());
  EXPECT_TRUE(same(dir.path() / "lun0.img", dir.path() / "before0.img"));
  // 8192 sectors of 512 bytes are 4 MiB.
  writeFilled(dir.path() / "expected4.img", 4 << 20);
  EXPECT_TRUE(same(dir.path() / "lun1.img", dir.path() / "expected4.img"));

  // Three new removable domains: LUN 2 gets a file beside LUN 0's.
  ASSERT_TRUE(setLayout(drive, {{2, 0, 0, 2048}, {2, 1, 0, 4096}, {2, 2, 0, 8192}}).result.good());
  // The sizes of 2048, 4096 and 8192 sectors are 1, 2 and 4 MiB, so the 4 MiB file made for the CD
  // serves LUN 2 as well.
  writeFilled(dir.path() / "expected1.img", 1 << 20);
  writeFilled(dir.path() / "expected2.img", 2 << 20);
  EXPECT_TRUE(same(dir.path() / "lun0.img", dir.path() / "expected1.img"));
  EXPECT_TRUE(same(dir.path() / "lun1.img", dir.path() / "expected2.img"));
  EXPECT_TRUE(same(dir.path() / "lun2.img", dir.path() / "expected4.img"));
  // The file that the firmware added has to be recorded in the description too.
  EXPECT_EQ(drive.description().luns[2].file, dir.path() / "lun2.img");
}

TEST(Q5DomainLayout, NewDomainsTakeTheDescribedFill) {
  const Bytes old(4096, 0x33);
  struct Case {
    sim::DomainFill fill;
    Bytes firstBytes;
  };
  const Bytes pattern = sim::domainFillPattern();
  // The expected bytes cover the start of the domain, where the three fills differ.
  const Case cases[] = {{sim::DomainFill::Pattern, Bytes(pattern.begin(), pattern.begin() + 4096)},
                        {sim::DomainFill::Zeros, Bytes(4096, 0)},
                        {sim::DomainFill::Keep, old}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.fill));
    DriveDescription description = DriveDescription::q5();
    description.serviceFields.domains.fill = c.fill;
    Drive drive(description);
    ASSERT_TRUE(drive.writeLun(0, 0, old));
    // The new domain of 4096 sectors is 2 MiB long, so these are its last 4096 bytes, beyond the
    // pattern.
    ASSERT_TRUE(drive.writeLun(0, (2 << 20) - 4096, old));
    ASSERT_TRUE(setLayout(drive, {{2, 0, 0, 4096}}).result.good());
    EXPECT_EQ(readSectors(drive, 0, 0, 4096), c.firstBytes);
    // Past the pattern's MiB a new domain is zero, unless it keeps its bytes.
    EXPECT_EQ(readSectors(drive, 0, (2 << 20) - 4096, 4096), c.fill == sim::DomainFill::Keep ? old : Bytes(4096, 0));
  }
}

TEST(Q5DomainLayout, SavingAndLoadingKeepTheTable) {
  TempDir dir;
  DriveDescription description = DriveDescription::q5();
  description.flashSectors = 200000;
  // New domains take the pattern by default, so finding Zeros after loading shows that the setting
  // was saved.
  description.serviceFields.domains.fill = sim::DomainFill::Zeros;
  {
    // The block ends the first drive's life before its folder is loaded again.
    Drive drive(description);
    ASSERT_TRUE(setLayout(drive, {{3, 0, 0, 4096}, {2, 1, 0, 64 * 1000}, {1, 255, 0, 500}}).result.good());
    drive.setPrivateAreaSectors(1, 64);
    drive.save(dir.path());
  }
  const auto loaded = Drive::load(dir.path());
  // The stored table has no LUN bytes: the 1 and 255 sent are absent, and LUNs follow from type
  // and order. The last field is the private area, 64 sectors for the removable domain.
  const std::vector<Domain> expected = {{3, 0, 4096, 0}, {2, 0, 64 * 1000, 64}, {1, 0, 500, 0}};
  EXPECT_EQ(loaded->firmwareState().domains, expected);
  EXPECT_EQ(loaded->description().flashSectors, 200000u);
  EXPECT_EQ(loaded->description().serviceFields.domains.fill, sim::DomainFill::Zeros);
  EXPECT_EQ(kinds(*loaded), (std::vector{sim::LunKind::Cd, sim::LunKind::Removable}));

  // A table that does not give the LUNs is refused.
  const auto state = dir.path() / "drive.txt";
  std::string text = run("cat '" + state.string() + "'");
  const std::string saved = "firmware.domains=3:0:4096:0 2:0:64000:64 1:0:500:0";
  // Without this ASSERT a changed format would make replace throw on a position that was not
  // found.
  ASSERT_NE(text.find(saved), std::string::npos);
  // The edited table lists a removable domain and then a CD, while the saved LUNs are a CD and
  // then a removable one.
  text.replace(text.find(saved), saved.size(), "firmware.domains=2:0:64000:0 3:0:4096:0");
  // The temporary stream is closed at the end of the statement, so the edited text is on disk
  // before it is loaded.
  std::ofstream(state) << text;
  EXPECT_THROW(Drive::load(dir.path()), sim::StateError);
}

}  // namespace
