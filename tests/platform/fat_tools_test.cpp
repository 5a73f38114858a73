// FAT volumes written through the Win32 file calls, checked with the real
// tools (fsck.fat, mtools), and volumes the tools wrote, read back here; on
// superfloppies and on MBR disks, FAT12, FAT16 and FAT32.
#include <regex>

#include "disk_image.h"

namespace {

using namespace disktest;

// Checks that the volume code and the real tools agree on the same FAT image, in both directions
// and once for each entry of this table. An image file is loaded into a memory disk and mounted at
// E:, and a tree of paths and contents says what either side must find there. Changes made through
// E: reach the tools only once the disk is saved back to the image file. What the tools write is
// seen only if it is in the file before it is loaded and mounted.
const Format kFormats[] = {
    {"Fat12Superfloppy", 12, 1440, "", false},
    {"Fat16Partitioned", 16, 16384, "", true},
    {"Fat32Superfloppy", 32, 65536, "", false},
    {"Fat32Partitioned", 32, 81920, "-s 2", true},
};

class FatToolsTest : public VolumeTest, public testing::WithParamInterface<Format> {
 protected:
  void SetUp() override {
    VolumeTest::SetUp();
    m_image.emplace(GetParam(), temp() / "volume.img");
    // create() returns an error text, empty on success. A fatal failure in SetUp keeps the test
    // body from running without an image.
    ASSERT_EQ(m_image->create(), "");
  }

  const FatImage& image() const { return *m_image; }

  // Reads the image file as it is at the time of the call, so tools must have finished writing to
  // it. A later call mounts a new disk, which knows only what was saved to the file.
  std::shared_ptr<MemoryDisk> mountImage() {
    auto disk = MemoryDisk::load(image().file());
    mount(disk);
    return disk;
  }

  // Entries are made as they are reached, so a folder has to come out of the tree before what lies
  // in it. Stops at the first failure and leaves what was already made.
  static bool writeAll(const Tree& tree) {
    for (const auto& [path, content] : tree) {
      std::wstring name = L"E:\\" + platform::fromUtf8(path);
      std::replace(name.begin(), name.end(), L'/', L'\\');
      // A key ending in a slash is a folder: "Folder/Sub Folder/" has become "E:\Folder\Sub
      // Folder\" and loses its last backslash here.
      const bool ok = path.ends_with('/') ? makeFolder(name.substr(0, name.size() - 1)) : writeFile(name, content);
      if (!ok) return false;
    }
    return true;
  }

  // The sizes of a volume: what Windows reports, and its cluster.
  struct Space {
    ULONGLONG total = 0, free = 0;
  };
  static Space space() {
    ULARGE_INTEGER available{}, total{}, free{};
    EXPECT_TRUE(GetDiskFreeSpaceExW(L"E:\\", &available, &total, &free));
    // FAT has no quotas, so what the caller may use is all that is free.
    EXPECT_EQ(available.QuadPart, free.QuadPart);
    return Space{total.QuadPart, free.QuadPart};
  }

  // Empty until SetUp fills it; image() dereferences it without a check.
  std::optional<FatImage> m_image;
};

// Names that need long names, cluster boundaries of 512-byte clusters, and a
// folder that grows past one cluster.
Tree sampleTree() {
  Tree tree = {
      {"readme.txt", pattern(1, 1)},
      {"Mixed Case Name.Text", pattern(511, 2)},
      {"Ünïcödé файл.txt", pattern(512, 3)},
      {"日本語の名前.txt", pattern(513, 4)},
      {"a.b.c.d", ""},
      {".profile", pattern(70000, 5)},
      {"Folder/", ""},
      {"Folder/Sub Folder/", ""},
      {"Folder/Sub Folder/Deeper/", ""},
      {"Folder/Sub Folder/Deeper/file.bin", pattern(300000, 6)},
      {"Folder/" + std::string(200, 'n') + ".txt", pattern(2000, 7)},
      {"Many/", ""},
  };
  // Each name has 35 or 36 characters and takes three long-name slots and a short one, so the
  // folder needs 60 * 4 * 32 = 7680 bytes. Sizes run from 0 to 2183 bytes.
  for (int i = 0; i < 60; ++i) tree["Many/Entry number " + std::to_string(i) + " with a long name.dat"] = pattern(i * 37, i);
  return tree;
}

TEST_P(FatToolsTest, WhatWindowsWritesPassesFsckAndReadsTheSameWithMtools) {
  auto disk = mountImage();
  Tree expected = sampleTree();
  ASSERT_TRUE(writeAll(expected));

  // Moves across folders, of a file and of a folder (its ".." changes).
  ASSERT_TRUE(MoveFileW(L"E:\\readme.txt", L"E:\\Folder\\moved readme.txt"));
  // The right side of an assignment is evaluated first, so the old key is gone before the new one
  // is added.
  expected["Folder/moved readme.txt"] = expected.extract("readme.txt").mapped();
  ASSERT_TRUE(MoveFileW(L"E:\\Folder\\Sub Folder\\Deeper", L"E:\\Deeper Moved"));
  expected["Deeper Moved/"] = "";
  expected["Deeper Moved/file.bin"] = expected.extract("Folder/Sub Folder/Deeper/file.bin").mapped();
  // Only the file's key was taken out above; the old folder's own key has to go separately.
  expected.erase("Folder/Sub Folder/Deeper/");
  // Deletions leave free slots among the entries.
  for (int i = 5; i < 60; i += 7) {
    const std::string name = "Many/Entry number " + std::to_string(i) + " with a long name.dat";
    ASSERT_TRUE(DeleteFileW((L"E:\\" + platform::fromUtf8(name)).c_str()));
    expected.erase(name);
  }
  ASSERT_TRUE(makeFolder(L"E:\\Empty"));
  ASSERT_TRUE(RemoveDirectoryW(L"E:\\Empty"));
  // Cut, grown with zeros, overwritten in the middle.
  auto resize = [](const wchar_t* path, LONG size) {
    HANDLE h = open(path, GENERIC_WRITE, 0, OPEN_EXISTING);
    // SetFilePointer returns the new position, and SetEndOfFile cuts or extends the file to it.
    const bool ok = h != INVALID_HANDLE_VALUE && SetFilePointer(h, size, nullptr, FILE_BEGIN) == DWORD(size) &&
                    SetEndOfFile(h);
    CloseHandle(h);
    return ok;
  };
  ASSERT_TRUE(resize(L"E:\\.profile", 1000));
  expected[".profile"].resize(1000);
  // The file was empty, and an empty FAT file has no cluster, so growing it must also give it a
  // first one.
  ASSERT_TRUE(resize(L"E:\\a.b.c.d", 3000));
  expected["a.b.c.d"] = std::string(3000, '\0');
  HANDLE h = open(L"E:\\Deeper Moved\\file.bin", GENERIC_WRITE, 0, OPEN_EXISTING);
  const std::string middle = pattern(5000, 99);
  DWORD written = 0;
  // Neither 100000 nor 105000 is a multiple of 512, so the write begins and ends inside a cluster
  // whose other bytes must survive.
  EXPECT_EQ(SetFilePointer(h, 100000, nullptr, FILE_BEGIN), 100000u);
  EXPECT_TRUE(WriteFile(h, middle.data(), static_cast<DWORD>(middle.size()), &written, nullptr));
  CloseHandle(h);
  expected["Deeper Moved/file.bin"].replace(100000, middle.size(), middle);
  ASSERT_TRUE(SetFileAttributesW(L"E:\\Mixed Case Name.Text", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));

  EXPECT_EQ(summary(volumeTree(L"E:")), summary(expected));
  const Space ours = space();
  // The tools below read the image file, so everything done through E: has to be in it by now.
  disk->save(image().file());

  const ToolRun fsck = image().fsck();
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  const fs::path copied = temp() / "copied";
  fs::create_directory(copied);
  const ToolRun mcopy = run("mcopy -s -n " + image().mtools() + " '::/*' " + shellQuoted(copied));
  EXPECT_EQ(mcopy.status, 0) << mcopy.output;
  EXPECT_EQ(summary(hostTree(copied)), summary(expected));
  const ToolRun attributes = run("mattrib " + image().mtools() + " '::/Mixed Case Name.Text'");
  // The call replaced the whole attribute set, so the pattern leaves no room for an A or S before
  // HR.
  EXPECT_TRUE(std::regex_search(attributes.output, std::regex("^ +HR +::/Mixed"))) << attributes.output;
  EXPECT_EQ(ours.free, image().mtoolsFree());
  std::smatch clusters;
  // The summary of fsck.fat gives used clusters before the slash and the total after it, hence
  // free is the second less the first.
  ASSERT_TRUE(std::regex_search(fsck.output, clusters, std::regex("files, ([0-9]+)/([0-9]+) clusters")));
  const ToolRun info = run("minfo " + image().mtools() + " ::");
  std::smatch sectors;
  ASSERT_TRUE(std::regex_search(info.output, sectors, std::regex("cluster size: ([0-9]+) sectors")));
  const ULONGLONG clusterBytes = std::stoull(sectors[1]) * 512;
  EXPECT_EQ(ours.total, std::stoull(clusters[2]) * clusterBytes);
  EXPECT_EQ(ours.free, (std::stoull(clusters[2]) - std::stoull(clusters[1])) * clusterBytes);
  if (GetParam().fatBits == 32) {
    // FSInfo keeps the count.
    std::smatch counted;
    ASSERT_TRUE(std::regex_search(info.output, counted, std::regex("free clusters=([0-9]+)")));
    EXPECT_EQ(ours.free, std::stoull(counted[1]) * clusterBytes);
  }

  // Everything is on the disk: a fresh mount of the saved image reads the same.
  mountImage();
  EXPECT_EQ(summary(volumeTree(L"E:")), summary(expected));
}

TEST_P(FatToolsTest, WhatMtoolsWritesReadsTheSame) {
  const Tree tree = sampleTree();
  const fs::path source = temp() / "source";
  writeHostTree(source, tree);
  // The shell's * skips names that begin with a dot, so .profile is named on its own.
  const ToolRun copied = run("mcopy -s " + image().mtools() + " " + shellQuoted(source) + "/* " + shellQuoted(source) + "/.profile ::/");
  ASSERT_EQ(copied.status, 0) << copied.output;
  ASSERT_EQ(run("mattrib " + image().mtools() + " +h +s '::/Mixed Case Name.Text'").status, 0);

  mountImage();
  EXPECT_EQ(summary(volumeTree(L"E:")), summary(tree));
  // mattrib adds H and S to what is there, so the archive bit that mcopy set remains.
  EXPECT_EQ(GetFileAttributesW(L"E:\\Mixed Case Name.Text"),
            DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributesW(L"E:\\Folder"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(space().free, image().mtoolsFree());
}

INSTANTIATE_TEST_SUITE_P(Formats, FatToolsTest, testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
