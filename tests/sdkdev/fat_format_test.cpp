// The FAT formatter in a process with privilege O, on simulated drives with
// file-backed LUNs, held against fsck.fat, mkfs.fat, mtools, sfdisk and
// fdisk: the layout of each size, the partition entry, the geometry rules,
// the choice of FAT type, the statuses, and the volume the machine then shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>
#include <windows.h>

#include "FormatFixture.h"
#include "commands/DiskInterfaceSCSI.h"
#include "sim/FaultRules.h"
#include "storage/Fat1216Services.h"
#include "storage/Fat32Services.h"
#include "storage/FatServices.h"
#include "storage/MBRServices.h"
#include "storage/VolumeSerial.h"
#include "transport/ByteOrder.h"

namespace {

using namespace vorn;
using fmttest::number;
using fmttest::run;
using fmttest::shellQuoted;
using fmttest::ToolRun;

constexpr std::uint64_t kTrack = 32;  // the simulated drive's sectors per track

DWORD le32(const std::vector<BYTE>& bytes, std::size_t at) { return LoadLittleEndian32(&bytes[at]); }
WORD le16(const std::vector<BYTE>& bytes, std::size_t at) { return LoadLittleEndian16(&bytes[at]); }

// Sector 0 with one entry 0 of `type` for a partition one track in.
std::vector<BYTE> mbrWithType(BYTE type, DWORD partSectors) {
  std::vector<BYTE> sector(512, 0);
  BYTE* entry = &sector[446];
  entry[0] = 0x80;
  entry[4] = type;
  entry[5] = 1;
  StoreLittleEndian32(entry + 8, kTrack);
  StoreLittleEndian32(entry + 12, partSectors);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return sector;
}

// A disk interface whose geometry is the test's.
class GeometryDisk : public CDiskInterfaceSCSI {
 public:
  GeometryDisk(BYTE sectorsPerTrack, WORD cylinders, BYTE heads)
      : m_sectorsPerTrack(sectorsPerTrack), m_cylinders(cylinders), m_heads(heads) {}
  STATUS getGeometry(CDeviceHandle&, BYTE& sectorsPerTrack, WORD& cylinders, BYTE& heads) override {
    sectorsPerTrack = m_sectorsPerTrack;
    cylinders = m_cylinders;
    heads = m_heads;
    return STATUS_OK;
  }

 private:
  BYTE m_sectorsPerTrack;
  WORD m_cylinders;
  BYTE m_heads;
};

class FatFormat : public fmttest::FormatFixture {
 protected:
  STATUS formatWith(CFatServices& services, CFormatConfigFat& config, CProgressCallback* progress = nullptr) {
    return services.format(config, progress, 0);
  }
  STATUS formatAs(DWORD type, CFormatConfigFat& config) {
    auto services = CFatServices::createFatServices(*handle, type, 0);
    if (!services) return STATUS_INTERNAL_ERROR;
    return services->format(config, nullptr, 0);
  }
};

// ---- One table of sizes, partitioned and not ----

struct SizeCase {
  const char* name;
  std::uint64_t sectors;  // of the partition, or of the whole LUN without a partition table
  bool partitioned;
  DWORD services;  // FatServicesType
  BYTE priorType;  // entry 0's type before the format (0: an empty sector 0)
  int fatBits;
  int perCluster;
  BYTE partitionType;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class FormatSizes : public FatFormat, public testing::WithParamInterface<SizeCase> {};

// mkfs.fat's layout of the same partition: sectors per FAT and clusters.
std::pair<long long, long long> mkfsLayout(const fmttest::fs::path& image, const SizeCase& c) {
  const std::string options = "-a -F " + std::to_string(c.fatBits) + " -s " + std::to_string(c.perCluster) +
                              " -R " + (c.fatBits == 32 ? "32" : "1 -r 512") + " -f 2 ";
  const ToolRun made = run("truncate -s " + std::to_string(c.sectors * 512) + " " + shellQuoted(image) +
                           " && mkfs.fat " + options + shellQuoted(image));
  EXPECT_EQ(made.status, 0) << made.output;
  const ToolRun checked = run("fsck.fat -n -v " + shellQuoted(image));
  return {number(checked.output, "= ([0-9]+) sectors\\)"), number(checked.output, "([0-9]+) data clusters")};
}

TEST_P(FormatSizes, EveryToolReadsTheVolumeTheFormatWrote) {
  const SizeCase& c = GetParam();
  const std::uint64_t start = c.partitioned ? kTrack : 0;
  plugDrive(c.sectors + start);
  if (c.priorType) putSector(0, mbrWithType(c.priorType, static_cast<DWORD>(c.sectors)));

  CFormatConfigFat config;
  config.setVolumeLabel("QB FORMAT");
  config.setNoPartitionTable(!c.partitioned);
  ASSERT_EQ(formatAs(c.services, config), STATUS_OK);

  // The boot sector's own layout.
  const std::vector<BYTE> boot = sectors(start, 1);
  EXPECT_EQ(boot[13], c.perCluster);
  EXPECT_EQ(le32(boot, 28), start);
  const long long perFat = c.fatBits == 32 ? le32(boot, 36) : le16(boot, 22);

  // fsck.fat passes and counts clusters in the type's range.
  const ToolRun checked = fsck(start, c.sectors, true);
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_EQ(number(checked.output, "([0-9]+) bit entries"), c.fatBits) << checked.output;
  const long long clusters = number(checked.output, "([0-9]+) data clusters");
  const std::pair<long long, long long> range = c.fatBits == 12   ? std::pair{1ll, 4084ll}
                                                : c.fatBits == 16 ? std::pair{4085ll, 65524ll}
                                                                  : std::pair{65525ll, 0x0FFFFFF5ll};
  EXPECT_GE(clusters, range.first);
  EXPECT_LE(clusters, range.second);
  EXPECT_EQ(number(checked.output, "= ([0-9]+) sectors\\)"), perFat);

  const ToolRun info = run("minfo " + mtools(start) + " ::");
  EXPECT_NE(info.output.find("disk type=\"FAT" + std::to_string(c.fatBits) + "   \""), std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("disk label=\"QB FORMAT  \""), std::string::npos) << info.output;

  // mkfs.fat lays out the same partition alike.
  EXPECT_EQ(mkfsLayout(folder() / "mkfs.img", c), std::pair(perFat, clusters));

  // The partition table, as sfdisk and fdisk read it.
  const ToolRun dumped = run("sfdisk -d " + shellQuoted(lunFile()));
  const ToolRun listed = run("fdisk -l " + shellQuoted(lunFile()));
  if (c.partitioned) {
    char expected[96];
    std::snprintf(expected, sizeof expected, "start=\\s*32, size=\\s*%llu, type=%x, bootable",
                  static_cast<unsigned long long>(c.sectors), c.partitionType);
    EXPECT_TRUE(std::regex_search(dumped.output, std::regex(expected))) << dumped.output;
    EXPECT_EQ(dumped.output.find("start=", dumped.output.find("start=") + 1), std::string::npos) << dumped.output;
    std::snprintf(expected, sizeof expected, "img1 +\\* +32 +[0-9]+ +%llu ",
                  static_cast<unsigned long long>(c.sectors));
    EXPECT_TRUE(std::regex_search(listed.output, std::regex(expected))) << listed.output;
  } else {
    EXPECT_EQ(dumped.output.find("start="), std::string::npos) << dumped.output;
    EXPECT_EQ(boot[21], 0xF0);
    EXPECT_EQ(boot[c.fatBits == 32 ? 64 : 36], 0);
    EXPECT_TRUE(std::all_of(boot.begin() + 446, boot.begin() + 510, [](BYTE b) { return b == 0; }));
  }
  if (c.fatBits == 32) {
    EXPECT_EQ(sectors(start + 6, 3), sectors(start, 3));
  }

  // An empty root with the label; a file copied in comes back the same.
  const ToolRun dir = run("mdir " + mtools(start) + " ::");
  EXPECT_NE(dir.output.find("No files"), std::string::npos) << dir.output;
  EXPECT_NE(run("mlabel -s " + mtools(start) + " ::").output.find("Volume label is QB FORMAT"), std::string::npos);
  const std::string contents = disktest::pattern(300000, 5);
  std::ofstream(folder() / "in.bin", std::ios::binary) << contents;
  const ToolRun copied = run("mcopy " + mtools(start) + " " + shellQuoted(folder() / "in.bin") + " ::/DATA.BIN && mcopy " +
                             mtools(start) + " ::/DATA.BIN " + shellQuoted(folder() / "out.bin"));
  ASSERT_EQ(copied.status, 0) << copied.output;
  std::ifstream back(folder() / "out.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), contents);
  const ToolRun after = fsck(start, c.sectors);
  EXPECT_EQ(after.status, 0) << after.output;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatSizes,
    testing::Values(SizeCase{"Fat12Largest", 32736, true, FAT_SERVICES_FAT, 0, 12, 8, 0x04},
                    SizeCase{"Fat16InsteadOf4085Fat12Clusters", 32737, true, FAT_SERVICES_FAT, 0, 16, 1, 0x04},
                    SizeCase{"Fat16At32768", 32768, true, FAT_SERVICES_FAT, 0, 16, 1, 0x04},
                    SizeCase{"Fat16Type04Largest", 65535, true, FAT_SERVICES_FAT, 0, 16, 1, 0x04},
                    SizeCase{"Fat16Type06Smallest", 65536, true, FAT_SERVICES_FAT, 0, 16, 1, 0x06},
                    SizeCase{"Fat16Type06Largest", 262140, true, FAT_SERVICES_FAT, 0, 16, 4, 0x06},
                    SizeCase{"Fat16Type0ESmallest", 262141, true, FAT_SERVICES_FAT, 0, 16, 4, 0x0E},
                    SizeCase{"Fat16MostClusters", 4194144, true, FAT_SERVICES_AUTO, 0x0E, 16, 64, 0x0E},
                    SizeCase{"Fat32WhereFat16WouldOverflow", 4194145, true, FAT_SERVICES_AUTO, 0x0E, 32, 8, 0x0B},
                    SizeCase{"Fat32AtFatRuleLimit", 4194304, true, FAT_SERVICES_AUTO, 0x0E, 32, 8, 0x0B},
                    SizeCase{"Fat16WhereFat32WouldUnderflow", 66580, true, FAT_SERVICES_AUTO, 0x0B, 16, 2, 0x06},
                    SizeCase{"Fat32FewestClusters", 66581, true, FAT_SERVICES_AUTO, 0x0B, 32, 1, 0x0B},
                    SizeCase{"Fat32FullFat", 16777216, true, FAT_SERVICES_FAT32, 0, 32, 16, 0x0B},
                    SizeCase{"Superfloppy144", 2880, false, FAT_SERVICES_FAT, 0, 12, 4, 0},
                    SizeCase{"Superfloppy32", 262144, false, FAT_SERVICES_FAT32, 0, 32, 1, 0},
                    SizeCase{"Auto64MiB", 131072 - kTrack, true, FAT_SERVICES_AUTO, 0, 16, 2, 0x06},
                    SizeCase{"Auto8GiB", 16777216 - kTrack, true, FAT_SERVICES_AUTO, 0, 32, 8, 0x0B}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

}  // namespace
