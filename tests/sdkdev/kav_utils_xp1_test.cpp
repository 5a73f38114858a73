// The older family's pulse on Windows XP SP1, where no control code helps:
// the drive's not-ready/ready pulse alone makes the machine read the medium
// again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KavUtilsFixture.h"
#include "win/Files.h"

namespace {

using namespace vorn;
namespace fs = std::filesystem;

class KavPulseOnXP1 : public kavtest::KavUtilsFixture {
 protected:
  platform::OsProfile profile() const override { return platform::OsProfile::windowsXP(1); }

  // Whether FindFirstFileW lists `name` in the drive's root.
  bool listed(const std::wstring& name) const {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((root() + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool seen = false;
    do {
      seen = seen || name == found.cFileName;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return seen;
  }
  // Adds a file to a copy of the volume with mcopy and writes the sectors
  // that changed straight to the drive's LUN 0.
  void writeFileBehindTheVolume(const std::string& name) {
    const fs::path before = lunFile().parent_path() / "before.img";
    const fs::path after = lunFile().parent_path() / "after.img";
    const fs::path host = lunFile().parent_path() / "file.txt";
    apptest::cutVolume(lunFile(), before);
    fs::copy_file(before, after, fs::copy_options::overwrite_existing);
    std::ofstream(host) << "written behind the volume";
    const disktest::ToolRun copied = disktest::run("mcopy -i " + disktest::shellQuoted(after) + " " +
                                                   disktest::shellQuoted(host) + " ::" + name);
    ASSERT_EQ(copied.status, 0) << copied.output;
    const std::uint64_t start = partitionStart() * 512;
    std::ifstream a(before, std::ios::binary), b(after, std::ios::binary);
    std::vector<std::uint8_t> x(512), y(512);
    std::size_t written = 0;
    for (std::uint64_t offset = 0; a.read(reinterpret_cast<char*>(x.data()), 512) &&
                                   b.read(reinterpret_cast<char*>(y.data()), 512);
         offset += 512) {
      if (x == y) continue;
      ASSERT_TRUE(m_kav->writeLun(0, start + offset, y));
      ++written;
    }
    EXPECT_GT(written, 0u);
    fs::remove(before);
    fs::remove(after);
    fs::remove(host);
  }
  // The first partition's start in sectors, 0 without a table.
  std::uint64_t partitionStart() const {
    std::vector<std::uint8_t> mbr(512);
    if (!m_kav->readLun(0, 0, mbr) || mbr[510] != 0x55 || mbr[511] != 0xAA || mbr[0x1C2] == 0) return 0;
    return std::uint64_t{mbr[0x1C6]} | std::uint64_t{mbr[0x1C7]} << 8 | std::uint64_t{mbr[0x1C8]} << 16 |
           std::uint64_t{mbr[0x1C9]} << 24;
  }
};

TEST_F(KavPulseOnXP1, SectorsWrittenBehindTheVolumeShowAfterThePulse) {
  CUFDImpl* device = plugged("4.30");
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(format(*device), STATUS_OK);
  ASSERT_FALSE(listed(L"BEHIND.TXT"));
  writeFileBehindTheVolume("BEHIND.TXT");
  EXPECT_FALSE(listed(L"BEHIND.TXT")) << "the machine keeps what it read";

  platform::Machine::instance().volumes().clearControls();
  m_kav->journal().clear();
  EXPECT_TRUE(utils(*device).pulse());
  EXPECT_EQ(commands(0x043), 1u);
  EXPECT_TRUE(platform::Machine::instance().volumes().controls().empty()) << "no control code before SP2";
  EXPECT_TRUE(listed(L"BEHIND.TXT"));
}

}  // namespace
