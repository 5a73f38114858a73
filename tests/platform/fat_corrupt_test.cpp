// Corrupt FAT volumes: chains that loop or leave the volume are refused, and
// a corpus of altered and truncated images never crashes, hangs or reaches
// outside the device.
#include <random>
#include <regex>

#include "disk_image.h"

namespace {

using namespace disktest;

class FatCorruptTest : public VolumeTest {
 protected:
  // A FAT16 volume with 512-byte clusters: a folder "Sub" and in it a file of
  // `kFileClusters` clusters.
  static constexpr unsigned kFileClusters = 10;
  static constexpr std::size_t kFatOffset = 512;  // one reserved sector
  static constexpr std::size_t kFatBytes = 17 * 512;

  void SetUp() override {
    VolumeTest::SetUp();
    m_image = temp() / "volume.img";
    const fs::path file = temp() / "file.bin";
    writeHostTree(temp(), {{"file.bin", pattern(kFileClusters * 512, 1)}});
    const ToolRun made = run("mkfs.fat -F 16 -s 1 -C " + shellQuoted(m_image) + " 2200 && mmd -i " +
                             shellQuoted(m_image) + " ::/Sub && mcopy -i " + shellQuoted(m_image) + " " +
                             shellQuoted(file) + " ::/Sub/file.bin");
    ASSERT_EQ(made.status, 0) << made.output;
    m_disk = MemoryDisk::load(m_image);
  }

  // The first cluster of a path, from mshowfat.
  unsigned firstCluster(const std::string& path) const {
    const ToolRun shown = run("mshowfat -i " + shellQuoted(m_image) + " ::" + path);
    std::smatch m;
    EXPECT_TRUE(std::regex_search(shown.output, m, std::regex("<([0-9]+)"))) << shown.output;
    return m.empty() ? 0 : std::stoul(m[1]);
  }

  // Sets a FAT16 entry in both copies.
  void link(unsigned cluster, std::uint16_t next) {
    for (std::size_t copy = 0; copy < 2; ++copy) {
      m_disk->bytes()[kFatOffset + copy * kFatBytes + cluster * 2] = static_cast<std::uint8_t>(next);
      m_disk->bytes()[kFatOffset + copy * kFatBytes + cluster * 2 + 1] = static_cast<std::uint8_t>(next >> 8);
    }
  }

  fs::path m_image;
  std::shared_ptr<MemoryDisk> m_disk;
};

TEST_F(FatCorruptTest, ChainsThatLoopEndEarlyOrLeaveTheVolumeAreRefused) {
  const unsigned file = firstCluster("/Sub/file.bin");
  const unsigned folder = firstCluster("/Sub");
  ASSERT_NE(file, 0u);
  ASSERT_NE(folder, 0u);
  struct Case {
    const char* what;
    unsigned cluster;
    std::uint16_t next;
    bool folderBroken;  // the folder cannot be listed
  };
  const Case cases[] = {
      {"file chain loops back", file + 4, static_cast<std::uint16_t>(file + 1), false},
      {"file chain ends early", file + 3, 0xFFFF, false},
      {"file chain reaches a free cluster", file + 3, 0, false},
      {"file chain leaves the volume", file + 3, 0xFFF0, false},
      {"folder chain loops on itself", folder, static_cast<std::uint16_t>(folder), true},
  };
  const std::vector<std::uint8_t> sound = m_disk->bytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_disk->bytes() = sound;
    link(c.cluster, c.next);
    mount(m_disk);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(L"E:\\Sub\\*", &data);
    if (c.folderBroken) {
      EXPECT_EQ(find, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_CORRUPT));
      EXPECT_FAILS_WITH_ERROR(writeFile(L"E:\\Sub\\new.txt", "x"), ERROR_FILE_CORRUPT);
    } else {
      ASSERT_NE(find, INVALID_HANDLE_VALUE);
      FindClose(find);
      HANDLE h = open(L"E:\\Sub\\file.bin", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      std::vector<char> buffer(kFileClusters * 512);
      DWORD got = 0;
      EXPECT_FAILS_WITH_ERROR(ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr),
                              ERROR_FILE_CORRUPT);
      EXPECT_FAILS_WITH_ERROR(WriteFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr),
                              ERROR_FILE_CORRUPT);
      CloseHandle(h);
    }
    EXPECT_EQ(m_disk->outsideRequests(), 0u);
  }
}

TEST_F(FatCorruptTest, EntriesPointingOutsideTheVolumeAreRefused) {
  // The file's entry is the third slot of Sub (after "." and ".."): its first
  // cluster is the word at 26.
  const unsigned folder = firstCluster("/Sub");
  const std::size_t dataStart = kFatOffset + 2 * kFatBytes + 512 * 32;  // after the 512-entry root
  const std::size_t entry = dataStart + (folder - 2) * 512 + 2 * 32;
  m_disk->bytes()[entry + 26] = 0xF0;
  m_disk->bytes()[entry + 27] = 0xFF;
  mount(m_disk);
  HANDLE h = open(L"E:\\Sub\\file.bin", GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buffer[16];
  DWORD got = 0;
  EXPECT_FAILS_WITH_ERROR(ReadFile(h, buffer, sizeof buffer, &got, nullptr), ERROR_FILE_CORRUPT);
  CloseHandle(h);
  EXPECT_EQ(m_disk->outsideRequests(), 0u);
}

// Images of each FAT type with a few folders and files, altered where their
// structures are: the boot sector, FSInfo, the FATs, the root and the first
// folders' clusters; some also cut short.
TEST_F(FatCorruptTest, AlteredImagesNeverCrashHangOrReachOutside) {
  struct Seed {
    const char* options;
    unsigned kilobytes;
    std::size_t structures;  // bytes from the start that hold them
    int variants;
  };
  const Seed seeds[] = {{"-F 12", 1440, 48 * 1024, 400}, {"-F 16 -s 1", 2200, 64 * 1024, 300},
                        {"-F 32 -s 1", 34000, 600 * 1024, 300}};
  const fs::path source = temp() / "tree";
  writeHostTree(source, {{"Folder/Inner Folder/deep.txt", pattern(3000, 2)},
                         {"Folder/small.txt", "small"},
                         {"A file with a long name.dat", pattern(9000, 3)},
                         {"UPPER.TXT", pattern(700, 4)}});
  std::mt19937 random(20240601);
  for (const auto& seed : seeds) {
    SCOPED_TRACE(seed.options);
    const fs::path image = temp() / "seed.img";
    fs::remove(image);
    const ToolRun made = run(std::string("mkfs.fat ") + seed.options + " -C " + shellQuoted(image) + " " +
                             std::to_string(seed.kilobytes) + " && mcopy -s -i " + shellQuoted(image) + " " +
                             shellQuoted(source) + "/* ::/");
    ASSERT_EQ(made.status, 0) << made.output;
    const auto base = std::make_shared<const std::vector<std::uint8_t>>(MemoryDisk::load(image)->bytes());
    const ULONGLONG sectors = base->size() / 512;
    for (int variant = 0; variant < seed.variants; ++variant) {
      // Every tenth image is cut short as well.
      const ULONGLONG kept = variant % 10 == 9 ? std::uniform_int_distribution<ULONGLONG>(1, sectors)(random) : sectors;
      auto disk = std::make_shared<OverlayDisk>(base, 512, kept);
      const int changes = std::uniform_int_distribution<int>(1, 8)(random);
      for (int c = 0; c < changes; ++c) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, seed.structures - 1)(random);
        switch (std::uniform_int_distribution<int>(0, 3)(random)) {
          case 0: disk->poke(at, static_cast<std::uint8_t>(random())); break;
          case 1: disk->poke(at, 0); break;
          case 2: disk->poke(at, 0xFF); break;
          default:  // a plausible cluster number or size
            for (int b = 0; b < 4; ++b) disk->poke((at & ~std::size_t{3}) + b, static_cast<std::uint8_t>(random() % 8));
            break;
        }
      }
      mount(disk);
      exercise(L"E:");
      ASSERT_EQ(disk->outsideRequests(), 0u) << "variant " << variant;
    }
  }
}

}  // namespace
