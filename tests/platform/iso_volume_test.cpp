// ISO 9660 images built by xorriso, read through the Win32 file calls: Joliet
// and primary names, nested folders, files of several extents, read-only
// answers, and a corpus of altered images.
#include <random>
#include <regex>

#include "disk_image.h"

namespace {

using namespace disktest;

// build() writes to fixed paths under temp(), so a second call in one test replaces the image of
// the first.
class IsoVolumeTest : public VolumeTest {
 protected:
  // Builds an image of `tree` with xorriso's mkisofs options.
  fs::path build(const Tree& tree, const std::string& options) {
    const fs::path source = temp() / "source", image = temp() / "image.iso";
    // Neither removal minds a missing path. Without them, entries of an earlier tree would stay in
    // the folder and end up in the new image.
    fs::remove_all(source);
    fs::remove(image);
    writeHostTree(source, tree);
    const ToolRun made = run("xorriso -as mkisofs " + options + " -o " + shellQuoted(image) + " " + shellQuoted(source));
    // EXPECT rather than ASSERT, since an ASSERT can't be used in a function that returns a value.
    // The path is returned even when xorriso failed.
    EXPECT_EQ(made.status, 0) << made.output;
    return image;
  }
};

TEST_F(IsoVolumeTest, JolietImageReadsBackTheSame) {
  // Keys ending in a slash are folders. The sizes sit around the 2048-byte block: 0, exactly one
  // block, 4097 as two blocks and one byte, 100000 as 48 blocks and 1696 bytes.
  const Tree tree = {
      {"autorun.inf", "[autorun]\r\nopen=LaunchQ5.exe\r\n"},
      {"LaunchQ5.exe", pattern(100000, 1)},
      {"empty.txt", ""},
      {"one block.bin", pattern(2048, 2)},
      {"Données/", ""},
      {"Données/Ünïcödé файл 日本語.txt", pattern(5000, 3)},
      {"Données/Deeper/", ""},
      {"Données/Deeper/Deepest/", ""},
      {"Données/Deeper/Deepest/leaf.dat", pattern(4097, 4)},
      {"A name that is long but within Joliet's sixty-four.text", "long"},
  };
  const fs::path image = build(tree, "-J -V QBCD");
  const ToolRun info = run("xorriso -indev " + shellQuoted(image) + " -pvd_info");
  std::smatch blocks;
  // xorriso's own block count is the expected value for the volume's total size below; blocks[1]
  // needs the match to have succeeded.
  ASSERT_TRUE(std::regex_search(info.output, blocks, std::regex("([0-9]+) data blocks"))) << info.output;

  // A CD's 2048-byte sectors, and the same image on 512-byte sectors.
  for (DWORD sectorSize : {2048u, 512u}) {
    SCOPED_TRACE(sectorSize);
    auto disk = MemoryDisk::load(image, sectorSize);
    auto volume = mount(disk, DRIVE_CDROM);
    EXPECT_EQ(summary(volumeTree(L"E:")), summary(tree));
    // Asked for in capitals although the tree has it in lower case: lookup ignores case.
    EXPECT_EQ(readFile(L"E:\\AUTORUN.INF"), tree.at("autorun.inf"));
    EXPECT_EQ(GetFileAttributesW(L"E:\\LaunchQ5.exe"), DWORD(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(L"E:\\Données\\Deeper"), DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
    platform::VolumeInformation information;
    ASSERT_EQ(volume->information(information), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(information.fileSystem, L"CDFS");
    EXPECT_EQ(information.label, L"QBCD");
    ULARGE_INTEGER available{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"E:\\", &available, &total, &free));
    // The factor stays 2048 in the 512-byte pass too, because the image's block size does not
    // depend on the sector size of the disk that carries it.
    EXPECT_EQ(total.QuadPart, std::stoull(blocks[1]) * 2048);
    EXPECT_EQ(free.QuadPart, 0u);
    EXPECT_EQ(disk->outsideRequests(), 0u);
  }

  // Nothing changes a CD.
  EXPECT_EQ(open(L"E:\\autorun.inf", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // The name does not exist, yet the answer is access denied and not file not found.
  EXPECT_EQ(open(L"E:\\new.txt", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FAILS_WITH_ERROR(makeFolder(L"E:\\Folder"), ERROR_ACCESS_DENIED);
  EXPECT_FAILS_WITH_ERROR(DeleteFileW(L"E:\\autorun.inf"), ERROR_ACCESS_DENIED);
  EXPECT_FAILS_WITH_ERROR(MoveFileW(L"E:\\autorun.inf", L"E:\\other.inf"), ERROR_ACCESS_DENIED);
  EXPECT_FAILS_WITH_ERROR(SetFileAttributesW(L"E:\\autorun.inf", 0), ERROR_ACCESS_DENIED);
}

TEST_F(IsoVolumeTest, WithoutJolietThePrimaryNamesShowWithoutTheirVersions) {
  // No -J here, so only the primary names exist. The expected tree equals the source tree, so a
  // recorded "README.TXT;1" has to show as "README.TXT".
  const fs::path image = build({{"README.TXT", "a"}, {"DIR/", ""}, {"DIR/FILE.DAT", "b"}, {"NOEXT", "c"}}, "");
  mount(MemoryDisk::load(image, 2048), DRIVE_CDROM);
  EXPECT_EQ(summary(volumeTree(L"E:")),
            summary({{"README.TXT", "a"}, {"DIR/", ""}, {"DIR/FILE.DAT", "b"}, {"NOEXT", "c"}}));
  EXPECT_EQ(readFile(L"E:\\dir\\file.dat"), "b");
}

TEST_F(IsoVolumeTest, AFileOfSeveralExtentsReadsAsOne) {
  // Two files made into one: the first record marked as continued, the
  // second given the first's name.
  const std::string first = pattern(4096, 5), second = pattern(3000, 6);
  const fs::path image = build({{"PART1.BIN", first}, {"PART2.BIN", second}}, "");
  auto disk = MemoryDisk::load(image, 2048);
  // A reference, so the two edits below change the disk itself. They come before mount(), so the
  // volume meets the joined file from the start.
  auto& bytes = disk->bytes();
  const std::string all(bytes.begin(), bytes.end());
  const std::size_t one = all.find("PART1.BIN;1"), two = all.find("PART2.BIN;1");
  ASSERT_NE(one, std::string::npos);
  ASSERT_NE(two, std::string::npos);
  // In a directory record the name starts at byte 33 and the flags are byte 25, so the flags lie 8
  // bytes before the name that was found.
  bytes[one - 33 + 25] |= 0x80;  // the record's flags: not the last extent
  // Index 4 of "PART2.BIN;1" is the digit; changing it gives both records the same name.
  bytes[two + 4] = '1';
  mount(disk, DRIVE_CDROM);
  EXPECT_EQ(summary(volumeTree(L"E:")), summary({{"PART1.BIN", first + second}}));
  // A read across the seam.
  HANDLE h = open(L"E:\\PART1.BIN", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buffer[100];
  DWORD got = 0;
  // 100 bytes from 4050 are 46 from the first extent, up to 4096, and 54 from the second.
  ASSERT_EQ(SetFilePointer(h, 4050, nullptr, FILE_BEGIN), 4050u);
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), (first + second).substr(4050, 100));
  CloseHandle(h);
}

TEST_F(IsoVolumeTest, AlteredImagesNeverCrashHangOrReachOutside) {
  const fs::path image = build({{"Folder/Inner/deep.txt", pattern(3000, 7)},
                                {"Folder/Ünïcödé.txt", "x"},
                                {"big.bin", pattern(70000, 8)},
                                {"autorun.inf", "[autorun]"}},
                               "-J");
  // The variants share this one const copy; their changes go into an overlay, so damage does not
  // add up from one variant to the next.
  const auto base = std::make_shared<const std::vector<std::uint8_t>>(MemoryDisk::load(image, 2048)->bytes());
  const ULONGLONG blocks = base->size() / 2048;
  // The descriptors, path tables and folders lie in the first blocks.
  const std::size_t structures = 40 * 2048;
  // The fixed seed repeats the sequence, so a reported variant number can be found again. The
  // draws run on through the loop, so a variant depends on those before it.
  std::mt19937 random(20240602);
  for (int variant = 0; variant < 400; ++variant) {
    // Variants 9, 19 and so on up to 399 pass a random block count, from 1 to the full number, in
    // place of the full one.
    const ULONGLONG kept = variant % 10 == 9 ? std::uniform_int_distribution<ULONGLONG>(1, blocks)(random) : blocks;
    auto disk = std::make_shared<OverlayDisk>(base, 2048, kept);
    const int changes = std::uniform_int_distribution<int>(1, 8)(random);
    for (int c = 0; c < changes; ++c) {
      // Offsets run from 32768, where the volume descriptors start at block 16, to 81919. The
      // distribution includes both ends, hence the minus one.
      const std::size_t at = std::uniform_int_distribution<std::size_t>(16 * 2048, structures - 1)(random);
      // The cast keeps the low eight bits. They may equal the byte already there, so a change can
      // leave the image as it was.
      disk->poke(at, static_cast<std::uint8_t>(random()));
    }
    mount(disk, DRIVE_CDROM);
    exercise(L"E:");
    // What mount() returns is not checked, since a damaged image may be refused. ASSERT stops at
    // the first variant that fails.
    ASSERT_EQ(disk->outsideRequests(), 0u) << "variant " << variant;
  }
}

}  // namespace
