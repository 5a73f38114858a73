// A drive's state in a folder: round trips, outside tools reading the LUN
// files, refused state files, and sparse LUNs that cost no real disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "DriveHarness.h"
#include "sim/Drive.h"
#include "sim/FileStore.h"
#include "sim/StateError.h"

namespace {

using namespace simtest;
using sim::Drive;
using sim::DriveDescription;

// The shift is done on a 64-bit value because 8 GiB doesn't fit in 32 bits.
constexpr std::uint64_t k8GiB = std::uint64_t{8} << 30;

// Counts the disk space a file really takes. st_blocks is in units of 512 bytes and leaves out
// holes, so a sparse file shows far less here than in its file size.
std::uint64_t allocatedBytes(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Bytes rise by 13 modulo 256, so seed 3 gives 3, 16, 29 and so on. Two seeds that differ give
// different bytes at every position, which tells one write from another.
Bytes pattern(std::size_t length, std::uint8_t seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = std::uint8_t(seed + i * 13);
  return bytes;
}

// One LUN lives in memory and the other in an image file, so both ways of saving are covered.
TEST(Persistence, RoundTripKeepsIdentityLunsStateAndData) {
  TempDir dir;
  const auto folder = dir.path() / "drive";
  DriveDescription description = DriveDescription::kav();
  description.luns[1].file = dir.path() / "cd.img";
  const Bytes sectors = pattern(2 * 512, 3);
  const Bytes block = pattern(2048, 5);
  {
    Drive drive(description);
    ASSERT_TRUE(send(drive, 0, write10(7, 2), ScsiDirection::Out, sectors).result.good());
    // The last of the CD's 4096 blocks; a copy cut short would lose it.
    ASSERT_TRUE(drive.writeLun(1, 4095 * 2048, block));
    drive.setWriteProtected(0, true);
    drive.setNotReady(1, sim::sense::becomingReady());
    sendIn(drive, 0, kavBlock(0x999), 0);  // leaves a last error
    // Every value differs, so fields swapped in saving or loading would show.
    drive.setKavConfiguration({.mode = 1, .flagByte5 = 2, .flagByte6 = 3, .loggedIn = 4});
    drive.save(folder);
  }
  const auto loaded = Drive::load(folder);
  EXPECT_EQ(loaded->family(), sim::Family::Kav);
  EXPECT_EQ(loaded->identity().serial, "KAV0000000000001");
  ASSERT_TRUE(loaded->identity().reportId);
  EXPECT_EQ(loaded->identity().reportId->product, "KAVKey");
  EXPECT_EQ(loaded->identity().usbVendorId, 0x4B41);
  // The failed command 0x0999 is in the upper half and the status 0xFFFF in the lower.
  EXPECT_EQ(loaded->firmwareState().lastError, 0x0999FFFFu);
  EXPECT_EQ(loaded->firmwareState().kavConfiguration,
            (sim::KavConfiguration{.mode = 1, .flagByte5 = 2, .flagByte6 = 3, .loggedIn = 4}));

  const DriveDescription again = loaded->description();
  ASSERT_EQ(again.luns.size(), 2u);
  EXPECT_FALSE(again.luns[0].file);  // memory LUNs load into memory
  // The loaded drive uses the copy in its own folder and no longer the cd.img it was created with.
  EXPECT_EQ(again.luns[1].file, folder / "lun1.img");
  EXPECT_TRUE(loaded->lunStatus(0).writeProtected);
  EXPECT_EQ(loaded->lunStatus(1).ready, sim::ReadyState::NotReady);
  EXPECT_EQ(loaded->lunStatus(1).condition, sim::sense::becomingReady());

  EXPECT_EQ(sendIn(*loaded, 0, read10(7, 2), sectors.size()).data, sectors);
  Bytes lastBlock(2048);
  ASSERT_TRUE(loaded->readLun(1, 4095 * 2048, lastBlock));
  EXPECT_EQ(lastBlock, block);

  // Outside tools read the same bytes from the LUN files.
  writeFile(dir.path() / "expected.bin", sectors);
  // cmp skips 3584 bytes of the LUN file, which is sector 7 at 512 bytes each, none of the
  // expected file, and compares two sectors. The echo runs only when cmp finds no difference.
  EXPECT_EQ(run("cmp -n 1024 -i 3584:0 " + (folder / "lun0.img").string() + " " +
                (dir.path() / "expected.bin").string() + " && echo same"),
            "same\n");
  // The file has the full size of the LUN, although only its last block was written.
  EXPECT_EQ(std::filesystem::file_size(folder / "lun1.img"), 4096u * 2048);
}

TEST(Persistence, ServiceRecordFieldsSurviveALoad) {
  TempDir dir;
  DriveDescription description = DriveDescription::q5();
  // In order: flags, the three values and the id. The id's remaining bytes are zero.
  description.serviceFields.deviceRecord = {0x06, 1, 2, 3, sim::DriveId{0x42, 0x17}};
  description.serviceFields.crypto = {5, 6, {1, 2, 3, 4}};
  description.serviceFields.cdRecord = {9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8};
  description.serviceFields.privateAreaRecord = {7, 6, 5, 4};
  description.serviceFields.privateArea = {3, true, true, 4, true};
  sim::RsaPublicKey owner;
  owner.modulus.fill(0xC3);
  owner.exponent[0] = 3;
  {
    Drive drive(description);
    // Giving the CD in domain 1 an owner also locks it. Both the key and the lock flag have to
    // come back from the folder.
    drive.setCdOwnerKey(1, owner);
    drive.save(dir.path() / "a");
  }
  const auto reloaded = Drive::load(dir.path() / "a");
  EXPECT_EQ(reloaded->firmwareState().cdOwnerKeys.at(1), owner) << "a locked CD keeps its owner";
  EXPECT_TRUE(reloaded->firmwareState().domains[1].flags & sim::kDomainCdLocked);
  const DriveDescription loaded = Drive::load(dir.path() / "a")->description();
  const sim::DeviceRecordFields& record = loaded.serviceFields.deviceRecord;
  EXPECT_EQ(record.flags, 0x06);
  EXPECT_EQ(record.value1, 1);
  EXPECT_EQ(record.value2, 2);
  EXPECT_EQ(record.value3, 3u);
  EXPECT_EQ(record.id, (sim::DriveId{0x42, 0x17}));
  EXPECT_EQ(loaded.serviceFields.crypto.algorithms, 5);
  EXPECT_EQ(loaded.serviceFields.crypto.capabilities, 6);
  EXPECT_EQ(loaded.serviceFields.crypto.spare, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(loaded.serviceFields.cdRecord, description.serviceFields.cdRecord);
  EXPECT_EQ(loaded.serviceFields.privateAreaRecord, description.serviceFields.privateAreaRecord);
  EXPECT_EQ(loaded.serviceFields.privateArea.attemptLimit, 3u);
  EXPECT_TRUE(loaded.serviceFields.privateArea.eraseConvertedDomain);
  EXPECT_TRUE(loaded.serviceFields.privateArea.digestsOnlyInSession);
  EXPECT_EQ(loaded.serviceFields.privateArea.trustedHostLimit, 4u);
  EXPECT_TRUE(loaded.serviceFields.privateArea.passwordChangeForgetsTrustedHosts);

  Drive(DriveDescription::q5()).save(dir.path() / "b");
  const DriveDescription plain = Drive::load(dir.path() / "b")->description();
  // Unset has to stay unset and not turn into zero: an empty `value3` or `id` is what makes the
  // drive derive the sector count and the id itself.
  EXPECT_FALSE(plain.serviceFields.deviceRecord.value3);
  EXPECT_FALSE(plain.serviceFields.deviceRecord.id);
}

// The drive is still alive and nothing was saved when dd reads the image, so each write must have
// reached the file already.
TEST(Persistence, FileLunIsWrittenThroughForOtherReaders) {
  TempDir dir;
  DriveDescription description = DriveDescription::other();
  description.luns[0].file = dir.path() / "disk.img";
  Drive drive(description);
  const Bytes sector = pattern(512, 9);
  ASSERT_TRUE(send(drive, 0, write10(1, 1), ScsiDirection::Out, sector).result.good());
  writeFile(dir.path() / "sector.bin", sector);
  const std::string md5 = run("dd if=" + (dir.path() / "disk.img").string() +
                              " bs=512 skip=1 count=1 status=none | md5sum");
  // Only the 32 hex digits are compared, since md5sum adds the input's name and that differs
  // between the two runs.
  EXPECT_EQ(md5.substr(0, 32), run("md5sum " + (dir.path() / "sector.bin").string()).substr(0, 32));

  // An existing file of another size is refused, never cut or grown.
  writeFile(dir.path() / "small.img", Bytes(1000, 1));
  description.luns[0].file = dir.path() / "small.img";
  // The 1000-byte file doesn't match the LUN's size, so the constructor throws and the file keeps
  // its length.
  EXPECT_THROW(Drive{description}, std::runtime_error);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "small.img"), 1000u);
}

TEST(Persistence, SparseEightGibLunsCostNoRealDisk) {
  TempDir dir;
  DriveDescription description = DriveDescription::q5();
  description.luns = {sim::LunDescription::removable(k8GiB / 512), sim::LunDescription::cd(4096)};
  description.luns[0].file = dir.path() / "big.img";
  {
    Drive drive(description);
    const Bytes sector = pattern(512, 1);
    ASSERT_TRUE(send(drive, 0, write10(0, 1), ScsiDirection::Out, sector).result.good());
    // The highest sector, 2^24 - 1. Together with sector 0 it leaves nearly the whole file as a
    // hole.
    ASSERT_TRUE(send(drive, 0, write10(k8GiB / 512 - 1, 1), ScsiDirection::Out, sector).result.good());
    const Reply capacity = sendIn(drive, 0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    // READ CAPACITY gives the last block's address, 0x00FFFFFF, and then the block size, 0x200,
    // both high byte first.
    EXPECT_EQ(capacity.data, (Bytes{0x00, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}));
    drive.save(dir.path() / "saved");
  }
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "big.img"), k8GiB);
  // The limit of 1 MiB leaves room for the file system's own block sizes around the two written
  // sectors.
  EXPECT_LT(allocatedBytes(dir.path() / "big.img"), 1u << 20);
  // Saving must carry the holes over; a plain copy of all bytes would take 8 GiB.
  EXPECT_LT(allocatedBytes(dir.path() / "saved" / "lun0.img"), 1u << 20);

  // The same LUN in memory: saving writes a sparse file too, and it loads back.
  DriveDescription memory = description;
  // With no file named, the LUN is kept in memory.
  memory.luns[0].file.reset();
  {
    Drive drive(memory);
    // Data at the very end makes the saved file span the full 8 GiB, so a small allocation proves
    // that the gap wasn't written.
    ASSERT_TRUE(drive.writeLun(0, k8GiB - 512, pattern(512, 2)));
    drive.save(dir.path() / "memory");
  }
  EXPECT_LT(allocatedBytes(dir.path() / "memory" / "lun0.img"), 1u << 20);
  const auto loaded = Drive::load(dir.path() / "memory");
  Bytes last(512);
  ASSERT_TRUE(loaded->readLun(0, k8GiB - 512, last));
  EXPECT_EQ(last, pattern(512, 2));
}

TEST(Persistence, PairedPcsSurviveALoad) {
  TempDir dir;
  Drive(DriveDescription::kav()).save(dir.path() / "drive");
  // Hex digits, two per byte: 28 make the 14-byte record and 128 make the 64-byte id.
  const std::string record(28, '1'), id(128, 'c');
  std::string text;
  {
    std::ifstream in(dir.path() / "drive" / "drive.txt");
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string empty = "firmware.kavTwins=\n";
  // Without this line in the saved file, the replace below would get npos as its position and
  // throw.
  ASSERT_NE(text.find(empty), std::string::npos);
  text.replace(text.find(empty), empty.size(), "firmware.kavTwins=" + record + ":" + id + "\n");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // load.
  std::ofstream(dir.path() / "drive" / "drive.txt", std::ios::trunc) << text;

  const auto loaded = Drive::load(dir.path() / "drive");
  const std::vector<sim::KavTwin> twins = loaded->firmwareState().kavTwins;
  ASSERT_EQ(twins.size(), 1u);
  EXPECT_EQ(twins[0].record, (std::array<std::uint8_t, 14>{0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                                           0x11, 0x11, 0x11, 0x11, 0x11}));
  // The last byte of the id, so all 128 digits were read.
  EXPECT_EQ(twins[0].id[63], 0xCC);
  loaded->save(dir.path() / "again");
  // The first load read hand-written text; this one shows that the drive writes the same format
  // itself.
  EXPECT_EQ(Drive::load(dir.path() / "again")->firmwareState().kavTwins, twins);
}

TEST(Persistence, MalformedStateIsRefused) {
  TempDir dir;
  const auto folder = dir.path() / "drive";
  Drive(DriveDescription::q5()).save(folder);
  std::string good;
  {
    std::ifstream in(folder / "drive.txt");
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Changes the first match in a fresh copy of the good text. When `from` isn't found, replace()
  // throws, so a renamed key fails the test and can't pass as a refusal for another reason.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Each case breaks one rule. 4097 blocks is a fine number by itself but no longer matches
  // lun1.img, and the two twin cases have a 14-byte record with no id and with an id of 126
  // digits, or 63 bytes.
  const struct {
    const char* what;
    std::string contents;
  } cases[] = {
      {"missing key", replaced("identity.serial=Q5P0000000000001\n", "")},
      {"number out of range", replaced("luns=2", "luns=9")},
      {"number with junk", replaced("lun.0.blocks=131072", "lun.0.blocks=13x")},
      {"too many blocks", replaced("lun.0.blocks=131072", "lun.0.blocks=99999999999")},
      {"unknown family", replaced("family=q5", "family=zz")},
      {"vendor too long", replaced("identity.vendor=Morvent", "identity.vendor=MorventMorvent")},
      {"line without =", good + "garbage\n"},
      {"repeated key", good + "family=q5\n"},
      {"bad condition", replaced("lun.0.condition=00/00/00", "lun.0.condition=00/0/000")},
      {"LUN file of another size", replaced("lun.1.blocks=4096", "lun.1.blocks=4097")},
      {"flag byte out of range", replaced("firmware.kav.flagByte6=0", "firmware.kav.flagByte6=256")},
      {"twin without id", replaced("firmware.kavTwins=", "firmware.kavTwins=" + std::string(28, 'a'))},
      {"twin id cut short", replaced("firmware.kavTwins=", "firmware.kavTwins=" + std::string(28, 'a') + ":" +
                                                               std::string(126, 'b'))},
  };
  for (const auto& c : cases) {
    // Just drive.txt is replaced; the LUN files stay as saved, so each refusal comes from the
    // text.
    std::ofstream(folder / "drive.txt", std::ios::trunc) << c.contents;
    EXPECT_THROW(Drive::load(folder), sim::StateError) << c.what;
  }
  // Loading the good text again shows that the refused loads did no damage to the folder, so the
  // next failure is due to the removed LUN file.
  std::ofstream(folder / "drive.txt", std::ios::trunc) << good;
  EXPECT_NO_THROW(Drive::load(folder));
  std::filesystem::remove(folder / "lun0.img");
  EXPECT_THROW(Drive::load(folder), sim::StateError);
}

}  // namespace
