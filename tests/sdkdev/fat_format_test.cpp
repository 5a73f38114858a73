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
#include "TestSupport.h"
#include "logger/Log.h"
#include "sim/Sense.h"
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

// It doubles as the partition's first sector wherever a test formats with the drive's own
// geometry, because the formatter starts the partition one track in.
constexpr std::uint64_t kTrack = 32;  // the simulated drive's sectors per track

DWORD le32(const std::vector<BYTE>& bytes, std::size_t at) { return LoadLittleEndian32(&bytes[at]); }
WORD le16(const std::vector<BYTE>& bytes, std::size_t at) { return LoadLittleEndian16(&bytes[at]); }

// Sector 0 with one entry 0 of `type` for a partition one track in.
std::vector<BYTE> mbrWithType(BYTE type, DWORD partSectors) {
  // The entry sits at byte 446, with its type at offset 4, its first sector at 8 and its length at
  // 12, both little-endian. The 0x55 0xAA signature makes the sector readable as a partition
  // table. Tests put it down before a format so that the automatic choice finds a previous type to
  // follow.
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
  // Only getGeometry is replaced, so sector reads and writes still go through CDiskInterfaceSCSI
  // to the simulated drive. The values are handed out with STATUS_OK even when they are zero,
  // which is how a test plays a drive that answers but has no geometry.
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
  // Takes services the test built itself, which is the way to format through a GeometryDisk or
  // with a progress callback; formatAs goes through the factory and the drive's own disk interface
  // instead.
  STATUS formatWith(CFatServices& services, CFormatConfigFat& config, CProgressCallback* progress = nullptr) {
    return services.format(config, progress, 0);
  }
  STATUS formatAs(DWORD type, CFormatConfigFat& config) {
    auto services = CFatServices::createFatServices(*handle, type, 0);
    // An empty result becomes an error status, so the caller's status check fails instead of a
    // null pointer being followed.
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
  // Sectors per cluster, as byte 13 of the boot sector must hold it.
  int perCluster;
  // Expected type byte of entry 0; rows without a partition table carry 0 and it is not looked at.
  BYTE partitionType;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of its raw bytes.
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class FormatSizes : public FatFormat, public testing::WithParamInterface<SizeCase> {};

// mkfs.fat's layout of the same partition: sectors per FAT and clusters.
std::pair<long long, long long> mkfsLayout(const fmttest::fs::path& image, const SizeCase& c) {
  // The options pin what mkfs.fat would otherwise choose for itself: no alignment (-a), the
  // cluster size, 32 reserved sectors for FAT32 or 1 with 512 root entries for the others, and two
  // FATs. With these equal, the FAT length and the cluster count can be compared number for
  // number.
  const std::string options = "-a -F " + std::to_string(c.fatBits) + " -s " + std::to_string(c.perCluster) +
                              " -R " + (c.fatBits == 32 ? "32" : "1 -r 512") + " -f 2 ";
  // The image holds the partition alone, so its sector 0 is the boot sector and fsck.fat needs no
  // offset.
  const ToolRun made = run("truncate -s " + std::to_string(c.sectors * 512) + " " + shellQuoted(image) +
                           " && mkfs.fat " + options + shellQuoted(image));
  // The function returns a value, so this has to be an EXPECT: the ASSERT macros only compile in
  // functions returning void.
  EXPECT_EQ(made.status, 0) << made.output;
  const ToolRun checked = run("fsck.fat -n -v " + shellQuoted(image));
  return {number(checked.output, "= ([0-9]+) sectors\\)"), number(checked.output, "([0-9]+) data clusters")};
}

TEST_P(FormatSizes, EveryToolReadsTheVolumeTheFormatWrote) {
  const SizeCase& c = GetParam();
  const std::uint64_t start = c.partitioned ? kTrack : 0;
  // The LUN is the partition plus the track in front of it, so a row's size is exactly the
  // partition length the tools must report. Fat12Largest, for example, gets 32736 + 32 = 32768
  // sectors.
  plugDrive(c.sectors + start);
  // An automatic row with a prior type tests the choice by partition entry; with 0 the sector
  // stays empty and the capacity decides.
  if (c.priorType) putSector(0, mbrWithType(c.priorType, static_cast<DWORD>(c.sectors)));

  CFormatConfigFat config;
  config.setVolumeLabel("QB FORMAT");
  config.setNoPartitionTable(!c.partitioned);
  ASSERT_EQ(formatAs(c.services, config), STATUS_OK);

  // The boot sector's own layout.
  const std::vector<BYTE> boot = sectors(start, 1);
  EXPECT_EQ(boot[13], c.perCluster);
  // Offset 28 counts the hidden sectors before the volume: 32 behind a partition table, 0 when the
  // volume starts the LUN.
  EXPECT_EQ(le32(boot, 28), start);
  const long long perFat = c.fatBits == 32 ? le32(boot, 36) : le16(boot, 22);

  // fsck.fat passes and counts clusters in the type's range.
  const ToolRun checked = fsck(start, c.sectors, true);
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_EQ(number(checked.output, "([0-9]+) bit entries"), c.fatBits) << checked.output;
  const long long clusters = number(checked.output, "([0-9]+) data clusters");
  // The cluster count alone defines the FAT type: up to 4084 is FAT12, up to 65524 is FAT16, and
  // more is FAT32. A volume with a count outside its range would be decoded with the wrong entry
  // width, whatever its type string says.
  const std::pair<long long, long long> range = c.fatBits == 12   ? std::pair{1ll, 4084ll}
                                                : c.fatBits == 16 ? std::pair{4085ll, 65524ll}
                                                                  : std::pair{65525ll, 0x0FFFFFF5ll};
  EXPECT_GE(clusters, range.first);
  EXPECT_LE(clusters, range.second);
  EXPECT_EQ(number(checked.output, "= ([0-9]+) sectors\\)"), perFat);

  const ToolRun info = run("minfo " + mtools(start) + " ::");
  // The type string is padded to 8 characters and the label to 11, hence the three spaces here and
  // the two after QB FORMAT.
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
    // sfdisk prints the type in hex without a leading zero, which %x matches: 0x0E appears as e.
    std::snprintf(expected, sizeof expected, "start=\\s*32, size=\\s*%llu, type=%x, bootable",
                  static_cast<unsigned long long>(c.sectors), c.partitionType);
    EXPECT_TRUE(std::regex_search(dumped.output, std::regex(expected))) << dumped.output;
    // Searching again from just past the first hit proves there is a single entry. With no hit at
    // all, npos + 1 wraps to 0 and this check passes, so it relies on the regex check above it.
    EXPECT_EQ(dumped.output.find("start=", dumped.output.find("start=") + 1), std::string::npos) << dumped.output;
    // The end sector is matched loosely; the space after the count keeps a longer number with the
    // same leading digits from matching.
    std::snprintf(expected, sizeof expected, "img1 +\\* +32 +[0-9]+ +%llu ",
                  static_cast<unsigned long long>(c.sectors));
    EXPECT_TRUE(std::regex_search(listed.output, std::regex(expected))) << listed.output;
  } else {
    EXPECT_EQ(dumped.output.find("start="), std::string::npos) << dumped.output;
    // Without a partition table the volume describes itself as removable media: media byte 0xF0
    // and drive number 0 rather than 0x80. The drive number lies at offset 64 in a FAT32 boot
    // sector and at 36 in the other two. The bytes from 446 to 509 must be zero, or tools could
    // take them for partition entries, as this boot sector is also sector 0.
    EXPECT_EQ(boot[21], 0xF0);
    EXPECT_EQ(boot[c.fatBits == 32 ? 64 : 36], 0);
    EXPECT_TRUE(std::all_of(boot.begin() + 446, boot.begin() + 510, [](BYTE b) { return b == 0; }));
  }
  if (c.fatBits == 32) {
    // FAT32 keeps a copy of its first three sectors at sector 6. The comparison has to come before
    // the mcopy below, which may update the free-cluster figures in the primary copy only.
    EXPECT_EQ(sectors(start + 6, 3), sectors(start, 3));
  }

  // An empty root with the label; a file copied in comes back the same.
  const ToolRun dir = run("mdir " + mtools(start) + " ::");
  EXPECT_NE(dir.output.find("No files"), std::string::npos) << dir.output;
  EXPECT_EQ(toolLabel(start), "QB FORMAT");
  // 300000 bytes need 586 clusters at one sector each and 10 at 64 sectors each, so the copy
  // follows a real chain through the FAT on every row.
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

// Many rows sit on both sides of a limit. With 8 sectors a cluster, 32736 sectors less 1 reserved,
// 32 root and 24 FAT sectors leave 4084 clusters, the FAT12 maximum; one sector more would give
// 4085, so FAT16 takes over. At 64 a cluster, 4194144 - 33 - 512 gives 65524 clusters, the FAT16
// maximum. For FAT32, 66581 - 32 - 1024 gives 65525, the minimum. Changing a size by one sector
// can therefore change the type, cluster size and partition type expected with it.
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

// ---- Geometry, cluster sizes and partition types ----

TEST_F(FatFormat, HeadsGrowUntilTheCylindersFitAndTheDiskShrinksToWholeCylinders) {
  plugDrive(8000000);
  // At 16 heads a cylinder is 63 * 16 = 1008 sectors and the disk would have 7936 cylinders. At 32
  // heads it is 2016 sectors, giving 3968 whole cylinders or 7999488 sectors; the last 512 sectors
  // of the LUN stay unused. The cylinder count reported here is 0, so the figure must come from
  // the capacity.
  GeometryDisk geometry(63, 0, 16);
  CFat32Services services(*handle, geometry);
  CFormatConfigFat config;
  ASSERT_EQ(formatWith(services, config), STATUS_OK);
  const std::vector<BYTE> mbr = sectors(0, 1);
  EXPECT_EQ(le32(mbr, 446 + 8), 63u);
  // The partition is the whole cylinders less the first track, which holds the partition table.
  EXPECT_EQ(le32(mbr, 446 + 12), 7999488u - 63);
  // 3968 cylinders are written as 1023.
  EXPECT_EQ(mbr[446 + 6], 0xFF);
  // The end cylinder is split over two bytes: 1023 is 0x3FF, whose top two bits join sector 63 in
  // the byte before (0xC0 | 0x3F) while the low eight fill this one.
  EXPECT_EQ(mbr[446 + 7], 0xFF);
  const std::vector<BYTE> boot = sectors(63, 1);
  // Offsets 24, 26 and 32 are the boot sector's sectors per track, heads and 32-bit sector count;
  // they must agree with the partition entry.
  EXPECT_EQ(le16(boot, 24), 63);
  EXPECT_EQ(le16(boot, 26), 32);
  EXPECT_EQ(le32(boot, 32), 7999488u - 63);
  const ToolRun checked = fsck(63, 7999488 - 63);
  EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST_F(FatFormat, ADriveWithoutAGeometryTakesTheSystemsWithItsCaps) {
  // The static initializer registers the output with the log singleton once per process, even if
  // the test is repeated. It is not deleted here, so the pointer given to the log stays valid
  // after the test.
  static sdktest::RecordingOutput* const log = [] {
    auto* recording = new sdktest::RecordingOutput;
    CLogHandlerSingleton::instance().addOutput("geometry-capture", recording, LOG_INFO | LOG_ERROR);
    return recording;
  }();
  plugDrive(131072);
  // The interface succeeds with zeros, so it is the values and not the status that send the
  // formatter to the system's geometry.
  GeometryDisk none(0, 0, 0);
  CFat1216Services services(*handle, none);
  CFormatConfigFat config;
  ASSERT_EQ(formatWith(services, config), STATUS_OK);
  EXPECT_EQ(le32(sectors(0, 1), 446 + 8), 63u);
  const std::vector<BYTE> boot = sectors(63, 1);
  EXPECT_EQ(le16(boot, 24), 63);
  EXPECT_EQ(le16(boot, 26), 255);
  // The 8 in the message follows from the capacity: 131072 sectors over 255 * 63 = 16065 a
  // cylinder make 8 whole cylinders.
  EXPECT_TRUE(std::any_of(log->lines.begin(), log->lines.end(), [](const std::wstring& line) {
    return line.find(L"IOCTL_DISK_GET_DRIVE_GEOMETRY results: head=255 wTrackPerHead=8 tmpSectorPerTrack=63") !=
           std::wstring::npos;
  }));
  const ToolRun checked = fsck(63, 131072 - 63);
  EXPECT_EQ(checked.status, 0) << checked.output;
}

struct ChosenLayout {
  DWORD services;
  std::uint64_t lunSectors;
  int perCluster;
  BYTE partitionType;
};

TEST_F(FatFormat, EachKindPicksItsClusterSizeAndPartitionType) {
  // At 64 sectors a cluster 4000000 sectors make about 62500 clusters, within FAT16's 65524; at 32
  // they would make about twice that, too many.
  for (const ChosenLayout& c : {ChosenLayout{FAT_SERVICES_FAT, 4000000, 64, 0x0E},
                                ChosenLayout{FAT_SERVICES_FAT32, 40000000, 32, 0x0B}}) {
    SCOPED_TRACE(c.lunSectors);
    plugDrive(c.lunSectors);
    CFormatConfigFat config;
    ASSERT_EQ(formatAs(c.services, config), STATUS_OK);
    EXPECT_EQ(sectors(0, 1)[446 + 4], c.partitionType);
    EXPECT_EQ(sectors(kTrack, 1)[13], c.perCluster);
    const ToolRun checked = fsck(kTrack, c.lunSectors - kTrack);
    EXPECT_EQ(checked.status, 0) << checked.output;
    unplugDrive();
    // Each pass needs an empty LUN. If the backing file stayed, the next drive could start with
    // this pass's partition entry in sector 0.
    fmttest::fs::remove(lunFile());
  }
}

struct AutomaticChoice {
  BYTE priorType;  // 0: no partition entry
  std::uint64_t lunSectors;
  // Whether the factory must return CFat32Services; otherwise it must be CFat1216Services.
  bool fat32;
};

TEST_F(FatFormat, TheAutomaticTypeFollowsThePartitionEntryThenTheCapacity) {
  // The rows bracket three limits, in LUN sectors. After type 0x0B, FAT32 starts at 65527; after
  // 0x06, FAT16 lasts up to 4194304; with no entry, FAT16 still holds at 0x200000 (1 GiB) and
  // FAT32 is chosen at 0x200002. Type 0x83 is not a FAT type, so its rows follow the capacity as
  // if there were no entry.
  for (const AutomaticChoice& c : {AutomaticChoice{0x0B, 65526, false}, AutomaticChoice{0x0B, 65527, true},
                                   AutomaticChoice{0x0C, 200000, true}, AutomaticChoice{0x06, 4194304, false},
                                   AutomaticChoice{0x06, 4194305, true}, AutomaticChoice{0x01, 100000, false},
                                   AutomaticChoice{0, 0x200000, false}, AutomaticChoice{0, 0x200002, true},
                                   AutomaticChoice{0x83, 0x200002, true}, AutomaticChoice{0x83, 100000, false}}) {
    SCOPED_TRACE(testing::Message() << int(c.priorType) << " " << c.lunSectors);
    plugDrive(c.lunSectors);
    if (c.priorType) putSector(0, mbrWithType(c.priorType, static_cast<DWORD>(c.lunSectors - kTrack)));
    const auto services = CFatServices::createFatServices(*handle, FAT_SERVICES_AUTO, 0);
    ASSERT_TRUE(services);
    // Only the class the factory picks is tested here, and it does not settle the result of a
    // format: after 0x0B this table expects FAT32 from 65527 sectors up, yet the size table
    // expects FAT16 from formatting a 66612-sector LUN with the same entry.
    EXPECT_EQ(dynamic_cast<CFat32Services*>(services.get()) != nullptr, c.fat32);
    EXPECT_EQ(dynamic_cast<CFat1216Services*>(services.get()) != nullptr, !c.fat32);
    unplugDrive();
    fmttest::fs::remove(lunFile());
  }
  plugDrive(1000);
  // A type the factory does not know gives an empty pointer, not a default.
  EXPECT_FALSE(CFatServices::createFatServices(*handle, 3, 0));
}

// ---- Refusals, boot records, labels, the hook, progress ----

struct Refusal {
  const char* name;
  DWORD services;
  std::uint64_t lunSectors;
  int heads;  // the record's geometry (-1: none)
  // Used only when heads is not negative.
  int sectorsPerTrack;
};

TEST_F(FatFormat, AFormatThatCannotBeLaidOutAnswers100AndWritesNothing) {
  // The first two rows miss by one cluster: 65525 where FAT16 allows 65524, and 65524 where FAT32
  // needs 65525. The size table formats the same two partitions with the automatic type and
  // expects the other FAT type instead, so only an explicit type is refused. In the third, 34
  // sectors cannot hold 1 reserved, 32 root and two FAT sectors, 35 in all.
  for (const Refusal& c : {Refusal{"FAT16 past its clusters", FAT_SERVICES_FAT, 4194145 + kTrack, -1, 0},
                           Refusal{"FAT32 short of its clusters", FAT_SERVICES_FAT32, 66580 + kTrack, -1, 0},
                           Refusal{"smaller than its fixed areas", FAT_SERVICES_FAT, 32 + 34, -1, 0},
                           Refusal{"no heads", FAT_SERVICES_FAT, 100000, 0, 63},
                           Refusal{"no sectors per track", FAT_SERVICES_FAT, 100000, 16, 0}}) {
    SCOPED_TRACE(c.name);
    plugDrive(c.lunSectors);
    CFormatConfigFat config;
    // A zero set in the record is refused, unlike a zero reported by the drive, which makes the
    // formatter ask the system.
    if (c.heads >= 0) config.setGeometry(static_cast<BYTE>(c.heads), static_cast<WORD>(c.sectorsPerTrack));
    EXPECT_EQ(formatAs(c.services, config), STATUS_WRONG_PARAMETERS);
    // The layout must be checked before the first write, so a refused format leaves the old
    // contents as they were.
    EXPECT_EQ(sectorWrites(), 0u);
    unplugDrive();
    fmttest::fs::remove(lunFile());
  }
}

TEST_F(FatFormat, ADriveThatReportsNoSectorsAnswers200) {
  plugDrive(100000);
  // Opcode 0x25 is SCSI READ CAPACITY(10). The fault is added after plugging so that the drive
  // arrives normally and only the formatter's question about its size fails.
  drive->faults().add(sim::FaultRule::fail(sim::sense::mediumNotPresent()).onOpcode(0x25).always());
  CFormatConfigFat config;
  EXPECT_EQ(formatAs(FAT_SERVICES_FAT, config), STATUS_COMMUNICATION_FAILURE);
  EXPECT_EQ(sectorWrites(), 0u);
}

TEST_F(FatFormat, AWriteThatFailsAnswers203) {
  plugDrive(100000);
  // Opcode 0x2A is SCSI WRITE(10). The capacity is still reported, so the format gets past sizing
  // and fails while writing, which has a status of its own.
  drive->faults().add(sim::FaultRule::fail(sim::sense::mediumNotPresent()).onOpcode(0x2A).after(3));
  CFormatConfigFat config;
  EXPECT_EQ(formatAs(FAT_SERVICES_FAT, config), STATUS_FORMAT_FAILURE);
}

TEST_F(FatFormat, AReadableBootRecordIsKeptUnlessTheRecordSaysOtherwise) {
  plugDrive(65536 + kTrack);
  CFormatConfigFat config;
  config.setVolumeLabel("FIRST");
  ASSERT_EQ(formatAs(FAT_SERVICES_FAT, config), STATUS_OK);
  std::vector<BYTE> boot = sectors(kTrack, 1);
  EXPECT_EQ(std::string(boot.begin() + 3, boot.begin() + 11), "KAV01.02");
  // Bytes 3 to 10 are the OEM name, which does not affect the layout, so it can show whether the
  // old sector was reused. Exactly 8 bytes are copied, without the terminator, which would
  // overwrite the low byte of the sector size at offset 11.
  std::memcpy(&boot[3], "KEEPME!!", 8);
  putSector(kTrack, boot);

  config.setVolumeLabel("SECOND");
  ASSERT_EQ(formatAs(FAT_SERVICES_FAT, config), STATUS_OK);
  boot = sectors(kTrack, 1);
  EXPECT_EQ(std::string(boot.begin() + 3, boot.begin() + 11), "KEEPME!!");
  // Keeping the boot record does not freeze it: the label at offset 43 is still rewritten.
  EXPECT_EQ(std::string(boot.begin() + 43, boot.begin() + 54), "SECOND     ");

  config.setKeepBootRecords(false);
  ASSERT_EQ(formatAs(FAT_SERVICES_FAT, config), STATUS_OK);
  boot = sectors(kTrack, 1);
  EXPECT_EQ(std::string(boot.begin() + 3, boot.begin() + 11), "KAV01.02");
  const ToolRun checked = fsck(kTrack, 65536);
  EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST_F(FatFormat, AnEmptyLabelIsNoNameInTheBootSectorAndNoEntry) {
  plugDrive(65536 + kTrack);
  CFormatConfigFat config;
  ASSERT_EQ(formatAs(FAT_SERVICES_FAT, config), STATUS_OK);
  const std::vector<BYTE> boot = sectors(kTrack, 1);
  EXPECT_EQ(std::string(boot.begin() + 43, boot.begin() + 54), "NO NAME    ");
  // The FAT16 root directory follows 1 reserved sector and the two FATs, and its 512 entries of 32
  // bytes fill 32 sectors. A label entry would be found here, so with an empty label the area must
  // be all zero.
  const DWORD root = kTrack + 1 + 2 * le16(boot, 22);
  const std::vector<BYTE> entries = sectors(root, 32);
  EXPECT_TRUE(std::all_of(entries.begin(), entries.end(), [](BYTE b) { return b == 0; }));
  EXPECT_NE(run("mlabel -s " + mtools(kTrack) + " ::").output.find("has no label"), std::string::npos);
  const ToolRun checked = fsck(kTrack, 65536);
  EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST_F(FatFormat, TheWholeFat32RootClusterIsCleared) {
  const std::uint64_t lunSectors = 0x4000000 + kTrack;
  plugDrive(lunSectors);
  CFormatConfigFat config;
  config.setVolumeLabel("ROOT");
  ASSERT_EQ(formatAs(FAT_SERVICES_FAT32, config), STATUS_OK);
  const std::vector<BYTE> boot = sectors(kTrack, 1);
  ASSERT_EQ(boot[13], 64);
  // Cluster 2, the first of the data area, holds the root directory; it begins after 32 reserved
  // sectors and the two FATs.
  const DWORD root = kTrack + 32 + 2 * le32(boot, 36);
  // Fills the root cluster with bytes that would read as directory entries. The second format must
  // then clear all 64 sectors; clearing only the first would leave false files behind.
  for (DWORD i = 0; i < 64; ++i) putSector(root + i, std::vector<BYTE>(512, 0x41));

  ASSERT_EQ(formatAs(FAT_SERVICES_FAT32, config), STATUS_OK);
  std::vector<BYTE> cluster = sectors(root, 64);
  EXPECT_EQ(std::string(cluster.begin(), cluster.begin() + 11), "ROOT       ");
  // The label takes the first 32-byte entry, and everything after it must be zero.
  EXPECT_TRUE(std::all_of(cluster.begin() + 32, cluster.end(), [](BYTE b) { return b == 0; }));
  EXPECT_NE(run("mdir " + mtools(kTrack) + " ::").output.find("No files"), std::string::npos);
}

// A record whose hook marks the boot code, or throws.
class HookedConfig : public CFormatConfigFat {
 public:
  explicit HookedConfig(bool throws) : m_throws(throws) {}
  void prepareBootRecords(BYTE (&sector0)[BOOT_RECORD_SIZE], BYTE (&bootSector)[BOOT_RECORD_SIZE]) override {
    // Throwing before either sector is touched leaves both as the formatter prepared them, and the
    // format is still expected to finish with STATUS_OK.
    if (m_throws) throw std::runtime_error("hook");
    // Both marks stay clear of the layout fields: 440 lies below the partition table at 446, and
    // 200 lies past the FAT16 header, which ends at byte 62.
    sector0[440] = 0x5A;
    bootSector[200] = 0xA5;
  }

 private:
  bool m_throws;
};

TEST_F(FatFormat, TheRecordsHookMayChangeBothSectorsAndWhatItThrowsIsIgnored) {
  plugDrive(65536 + kTrack);
  HookedConfig marking(false);
  ASSERT_EQ(formatAs(FAT_SERVICES_FAT, marking), STATUS_OK);
  EXPECT_EQ(sectors(0, 1)[440], 0x5A);
  EXPECT_EQ(sectors(kTrack, 1)[200], 0xA5);
  HookedConfig throwing(true);
  EXPECT_EQ(formatAs(FAT_SERVICES_FAT, throwing), STATUS_OK);
}

class RecordingProgress : public CProgressCallback {
 public:
  std::vector<WORD> values;
  // Keeps every report in order, so a repeated or falling value would show up in the comparison.
  void onProgress(WORD percent) override { values.push_back(percent); }
};

TEST_F(FatFormat, ProgressRisesToHundred) {
  plugDrive(262144 + kTrack);
  CFormatConfigFat config;
  RecordingProgress progress;
  CFat1216Services services(*handle, disk());
  ASSERT_EQ(formatWith(services, config, &progress), STATUS_OK);
  // 256 sectors per FAT: four runs, the root, the end.
  EXPECT_EQ(progress.values, (std::vector<WORD>{0, 22, 44, 66, 98, 100}));
}

// ---- Moving the partition start ----

TEST_F(FatFormat, ThePartitionStartMovesToTheWritableSectorBelowIt) {
  plugDrive(65536 + kTrack);
  CFat1216Services empty(*handle, disk());
  // With no partition on the LUN there is nothing to move, and that counts as already done rather
  // than as an error.
  EXPECT_EQ(empty.shiftPartitionStart(), STATUS_OK_ALREADY_IN_STATE);
  CFormatConfigFat config;
  ASSERT_EQ(formatAs(FAT_SERVICES_FAT, config), STATUS_OK);
  // Fills the sector below the partition with a non-zero pattern, so the zeros found there
  // afterwards prove that the move wrote it.
  putSector(kTrack - 1, std::vector<BYTE>(512, 0x77));
  CFat1216Services services(*handle, disk());
  ASSERT_EQ(services.shiftPartitionStart(), STATUS_OK);
  // The move takes one step, from 32 to 31. The entry then points at a zeroed sector instead of a
  // boot sector.
  EXPECT_EQ(le32(sectors(0, 1), 446 + 8), kTrack - 1);
  EXPECT_EQ(sectors(kTrack - 1, 1), std::vector<BYTE>(512, 0));
}

TEST_F(FatFormat, APartitionAtSectorOneCannotMoveAndNothingIsWritten) {
  plugDrive(65536 + kTrack);
  CFormatConfigFat config;
  ASSERT_EQ(formatAs(FAT_SERVICES_FAT, config), STATUS_OK);
  std::vector<BYTE> mbr = sectors(0, 1);
  // The sector below 1 is the partition table itself, so there is nowhere to move. The boot sector
  // is copied to sector 1 as well, so that the changed entry still leads to a volume.
  StoreLittleEndian32(&mbr[446 + 8], 1);
  putSector(0, mbr);
  putSector(1, sectors(kTrack, 1));
  // The journal is cleared after the setup; otherwise the format's own writes would be counted in
  // sectorWrites below.
  drive->journal().clear();
  CFat1216Services services(*handle, disk());
  EXPECT_EQ(services.shiftPartitionStart(), STATUS_ERROR);
  EXPECT_EQ(sectorWrites(), 0u);
}

// ---- The volume the machine shows ----

TEST_F(FatFormat, TheLockedDismountedVolumeShowsOnlyTheNewVolumeOnceTheSystemLooksAgain) {
  for (const bool reenumerate : {false, true}) {
    SCOPED_TRACE(reenumerate ? "re-enumeration" : "IOCTL_DISK_UPDATE_PROPERTIES");
    plugDrive(131072, true);
    makeOldVolume();
    // Confirms that the old file is visible first; otherwise its absence after the format would
    // prove nothing.
    ASSERT_EQ(disktest::volumeTree(std::wstring(1, letter) + L":"), (disktest::Tree{{"OLD.TXT", "old\n"}}));
    DWORD returned = 0;
    // The lock comes before the dismount so that nothing else can mount the old volume again in
    // between. It belongs to this handle, so the same handle must stay open through the format
    // until the unlock.
    ASSERT_TRUE(DeviceIoControl(handle->handle(), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    ASSERT_TRUE(DeviceIoControl(handle->handle(), FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    CFormatConfigFat config;
    config.setVolumeLabel("QB NEW");
    ASSERT_EQ(formatAs(FAT_SERVICES_AUTO, config), STATUS_OK);
    ASSERT_TRUE(DeviceIoControl(handle->handle(), FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    if (reenumerate) {
      // The handle belongs to the device about to vanish, so it is closed before the unplug. The
      // letter is read again because the returning drive need not get the same one.
      handle.reset();
      plug->unplug();
      plug->plug();
      letter = plug->letter(0);
      ASSERT_NE(letter, 0);
    } else {
      ASSERT_TRUE(
          DeviceIoControl(handle->handle(), IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, nullptr));
    }
    // This local hides the fixture's simulated drive of the same name for the rest of the loop
    // body.
    const std::wstring drive = std::wstring(1, letter) + L":";
    EXPECT_TRUE(disktest::volumeTree(drive).empty());
    EXPECT_EQ(toolLabel(kTrack), "QB NEW");
    // The file is written through the machine's volume and read back by mtools from the backing
    // file, so both must agree on the new layout.
    ASSERT_TRUE(writeFile(drive + L"\\NEW.TXT", "new file\n"));
    const ToolRun typed = run("mtype " + mtools(kTrack) + " ::/NEW.TXT");
    EXPECT_EQ(typed.output, "new file\n");
    const ToolRun dir = run("mdir -b " + mtools(kTrack) + " ::");
    EXPECT_EQ(dir.output, "::/NEW.TXT\n");
    const ToolRun checked = fsck(kTrack, 131072 - kTrack);
    EXPECT_EQ(checked.status, 0) << checked.output;
    unplugDrive();
    fmttest::fs::remove(lunFile());
  }
}

TEST(VolumeSerial, SerialsSpreadOverAll32Bits) {
  std::set<DWORD> serials;
  DWORD high = 0;
  for (int i = 0; i < 1000; ++i) {
    const DWORD serial = MakeVolumeSerial();
    serials.insert(serial);
    // Or-ing the serials together collects each bit that was ever set; the check below fails if
    // the top bit stayed 0 in all 1000.
    high |= serial;
  }
  // One repeat is tolerated. For 1000 evenly spread 32-bit values even a single repeat has a
  // chance of only about 1 in 8600, while a narrower range would soon give more.
  EXPECT_GE(serials.size(), 999u);
  EXPECT_EQ(high & 0x80000000u, 0x80000000u);
}

}  // namespace
