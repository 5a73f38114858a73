/*
 * Pins down the copying, bounds and default values of the SDK's value types. Domain configurations
 * share their data between copies until certain setters detach them, and the domain container and
 * the domain address are built on them. The address tests also need a device object, whose drive
 * letters and mount-point map turn a mount point into a domain index. The path list and the FAT
 * format settings are tested on their own, mainly for deep copies and for text that leaves no
 * remains of an earlier value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/DeviceParams.h"
#include "core/UFDImpl.h"
#include "vorn/DomainAddress.h"
#include "vorn/DomainsContainer.h"
#include "vorn/FormatConfig.h"
#include "vorn/PathInfoVector.h"

namespace {

using namespace vorn;

// 255 marks a domain index or LUN that is not resolved yet, since 0 is a valid index. The status
// starts as STATUS_OK all the same.
TEST(CDomainConfiguration, StartsUnresolvedWithTheGivenValues) {
  const CDomainConfiguration domain(DT_REMOVABLE, 4096, DOMAIN_WRITE_PROTECTED);
  EXPECT_EQ(domain.getDomainType(), DT_REMOVABLE);
  EXPECT_EQ(domain.getDomainSize(), 4096u);
  EXPECT_EQ(domain.getFlags(), DOMAIN_WRITE_PROTECTED);
  EXPECT_EQ(domain.getDomainIndex(), 255);
  EXPECT_EQ(domain.getLun(), 255);
  EXPECT_EQ(domain.getStatus(), STATUS_OK);
  EXPECT_STREQ(domain.getMountPoint(), L"");

  const CDomainConfiguration empty;
  EXPECT_EQ(empty.getDomainType(), DT_INVALID);
  EXPECT_EQ(empty.getDomainSize(), 0u);
}

// There are two kinds of writes. Status, LUN, domain index and mount point go into the data the
// copies share, so that what is found out through one copy is seen by the others. Setting the size
// or the type first gives the object data of its own.
TEST(CDomainConfiguration, SettersCopyOnWriteWhileSharedWritesReachEveryCopy) {
  CDomainConfiguration a(DT_CD, 100, 0);
  CDomainConfiguration b(a);

  // Shared writes before any setter: both copies see them.
  b.setStatus(STATUS_CD_DOMAIN_LOCKED);
  b.setLun(1);
  b.setDomainIndex(2);
  ASSERT_TRUE(b.setMountPoint(L"E:\\"));
  EXPECT_EQ(a.getStatus(), STATUS_CD_DOMAIN_LOCKED);
  EXPECT_EQ(a.getLun(), 1);
  EXPECT_EQ(a.getDomainIndex(), 2);
  EXPECT_STREQ(a.getMountPoint(), L"E:\\");

  // A setter detaches b, keeping every value.
  b.setDomainSize(200);
  EXPECT_EQ(a.getDomainSize(), 100u);
  EXPECT_EQ(b.getDomainSize(), 200u);
  EXPECT_EQ(b.getStatus(), STATUS_CD_DOMAIN_LOCKED);
  EXPECT_STREQ(b.getMountPoint(), L"E:\\");

  // From now on b's writes stay with b.
  b.setStatus(STATUS_OK);
  b.setDomainType(DT_REMOVABLE);
  EXPECT_EQ(a.getStatus(), STATUS_CD_DOMAIN_LOCKED);
  EXPECT_EQ(a.getDomainType(), DT_CD);

  // Assignment shares again.
  a = b;
  b.setStatus(STATUS_ERROR);
  EXPECT_EQ(a.getStatus(), STATUS_ERROR);
  // Self-assignment must not release the data before taking it again; the size 200 came from b and
  // has to survive.
  a = a;
  EXPECT_EQ(a.getDomainSize(), 200u);
}

// New flags are combined with the old ones, so passing 0 clears nothing and a flag once set cannot
// be removed through this setter.
TEST(CDomainConfiguration, SetFlagsOnlyAddsBits) {
  CDomainConfiguration domain(DT_CD, 0, DOMAIN_WRITE_PROTECTED);
  domain.setFlags(DOMAIN_CD_LOCKED);
  domain.setFlags(0);
  EXPECT_EQ(domain.getFlags(), DOMAIN_WRITE_PROTECTED | DOMAIN_CD_LOCKED);
}

TEST(CDomainConfiguration, MountPointIsBoundedAndTerminated) {
  CDomainConfiguration domain;
  // The longest accepted mount point has MOUNT_POINT_LEN - 1 characters, as the terminator needs
  // the last place.
  const std::wstring longest(MOUNT_POINT_LEN - 1, L'x');
  ASSERT_TRUE(domain.setMountPoint(longest.c_str()));
  EXPECT_EQ(domain.getMountPoint(), longest);

  // A longer path is refused whole rather than cut into another path.
  const std::wstring tooLong(MOUNT_POINT_LEN, L'y');
  EXPECT_FALSE(domain.setMountPoint(tooLong.c_str()));
  EXPECT_EQ(domain.getMountPoint(), longest);

  // A shorter one leaves nothing of the old text behind.
  ASSERT_TRUE(domain.setMountPoint(L"F:\\"));
  EXPECT_STREQ(domain.getMountPoint(), L"F:\\");
  // A null mount point is accepted and clears the text, unlike one that is too long, which is
  // refused.
  ASSERT_TRUE(domain.setMountPoint(nullptr));
  EXPECT_STREQ(domain.getMountPoint(), L"");
}

// Copies of one domain made, changed and dropped on several threads at once:
// a count that is not atomic loses updates and frees twice or leaks, which
// the sanitizer build reports.
TEST(CDomainConfiguration, CopiesOnManyThreadsShareOneCountSafely) {
  const CDomainConfiguration original(DT_REMOVABLE, 512, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The original is captured by reference, which holds because all threads are joined before it
    // goes out of scope. The loop counter is captured by value, as it changes while the threads
    // run.
    threads.emplace_back([&original, t] {
      for (int i = 0; i < 2000; ++i) {
        CDomainConfiguration copy(original);
        CDomainConfiguration other;
        other = copy;
        // Every third round detaches one copy, so counts rise and fall on shared data as well as
        // on data just split off. The sizes written here, 0 to 7, must not reach the original's
        // 512.
        if (i % 3 == 0) other.setDomainSize(static_cast<ULONGLONG>(t));
        copy = other;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(original.getDomainSize(), 512u);
  EXPECT_EQ(original.getDomainType(), DT_REMOVABLE);
}

TEST(CDomainsContainer, AnIndexOutOfRangeGivesAFreshIllegalDomain) {
  CDomainsContainer empty;
  EXPECT_EQ(empty[0].getStatus(), STATUS_ILLEGAL_DOMAIN_ADDRESS);
  EXPECT_EQ(empty[0].getDomainType(), DT_INVALID);

  CDomainsContainer three;
  // The sizes are 1000, 2000 and 3000. Index 2 is the last valid one and 3 the first beyond the
  // end.
  for (int i = 0; i < 3; ++i) three.addDomain(CDomainConfiguration(DT_REMOVABLE, 1000u * (i + 1), 0));
  EXPECT_EQ(three[2].getStatus(), STATUS_OK);
  EXPECT_EQ(three[3].getStatus(), STATUS_ILLEGAL_DOMAIN_ADDRESS);
  EXPECT_EQ(three[3].getDomainSize(), 0u);

  // What a caller writes through it does not reach the next caller.
  three[7].setDomainSize(99);
  three[7].setStatus(STATUS_OK);
  three[7].setFlags(DOMAIN_CD_LOCKED);
  // The illegal domain is made fresh at each access, so the size, status and flags just written
  // through index 7 are gone when index 8 is asked for.
  const CDomainConfiguration& next = three[8];
  EXPECT_EQ(next.getDomainSize(), 0u);
  EXPECT_EQ(next.getFlags(), 0);
  EXPECT_EQ(next.getStatus(), STATUS_ILLEGAL_DOMAIN_ADDRESS);
  // Nor another container.
  EXPECT_EQ(empty[1].getDomainSize(), 0u);
  // Access beyond the end does not make the list grow.
  EXPECT_EQ(three.getDomainsNum(), 3u);
}

TEST(CDomainsContainer, RemoveAndClear) {
  CDomainsContainer container;
  // Each domain's size equals its first index, so the sizes 0 and 2 below show that the middle one
  // was removed and the last one moved down.
  for (int i = 0; i < 3; ++i) container.addDomain(CDomainConfiguration(DT_REMOVABLE, i, 0));
  EXPECT_FALSE(container.removeDomain(3));
  EXPECT_EQ(container.getDomainsNum(), 3u);

  EXPECT_TRUE(container.removeDomain(1));
  ASSERT_EQ(container.getDomainsNum(), 2u);
  EXPECT_EQ(container[0].getDomainSize(), 0u);
  EXPECT_EQ(container[1].getDomainSize(), 2u);

  container.clear();
  EXPECT_EQ(container.getDomainsNum(), 0u);
  EXPECT_FALSE(container.removeDomain(0));
}

TEST(CDomainsContainer, CopiesAreIndependentLists) {
  CDomainsContainer original;
  original.addDomain(CDomainConfiguration(DT_CD, 10, 0));

  CDomainsContainer copy(original);
  copy.addDomain(CDomainConfiguration(DT_REMOVABLE, 20, 0));
  // The setter must change the copy's element alone, even if the element's data is still shared
  // with the original's.
  copy[0].setDomainSize(11);
  EXPECT_EQ(original.getDomainsNum(), 1u);
  EXPECT_EQ(original[0].getDomainSize(), 10u);

  CDomainsContainer assigned;
  assigned = copy;
  // Clearing the source after the assignment shows that the assigned list holds its own elements.
  copy.clear();
  EXPECT_EQ(assigned.getDomainsNum(), 2u);
  EXPECT_EQ(assigned[0].getDomainSize(), 11u);
  assigned = assigned;
  EXPECT_EQ(assigned.getDomainsNum(), 2u);
}

// A device object with drive letters and a mount-point map, and no services.
struct Device {
  Device(DWORD letters, const std::map<WCHAR, BYTE>& map) : object(record(letters, map)) {}
  // Static because it runs before the object member exists. Letters and map are filled separately,
  // so a test can give the drive a letter that has no mapping.
  static CDeviceParams record(DWORD letters, const std::map<WCHAR, BYTE>& map) {
    CDeviceParams params;
    params.setDriveLetters(letters);
    for (const auto& [letter, index] : map) params.insertDomainIndexByMountPoint(letter, index);
    return params;
  }
  CUFDImpl object;
};

// A is bit 0, so E is bit 4 (0x10). The letter has to be upper case: a lower-case one would shift
// beyond the 32 bits of a DWORD.
constexpr DWORD letterBit(wchar_t letter) { return DWORD{1} << (letter - L'A'); }

// The default index 255 leaves the domain unresolved, so that resolveIndex has to look up the
// mount point.
CDomainConfiguration domainAt(const wchar_t* mountPoint, BYTE index = 255) {
  CDomainConfiguration domain(DT_REMOVABLE, 0, 0);
  domain.setMountPoint(mountPoint);
  domain.setDomainIndex(index);
  return domain;
}

// The mount point's letter has to be one of the device's letters and also be in its map; otherwise
// the answer is 255. The letter's case does not matter, and the mount point text is left as it was
// given.
TEST(CDomainAddress, ResolvesThroughTheDeviceLettersAndKeepsWhatItFound) {
  struct Case {
    const wchar_t* mountPoint;
    BYTE expected;
  };
  const Case cases[] = {
      {L"E:\\", 0},
      {L"f:\\", 1},    // lower case
      {L"G:\\", 255},  // not one of the drive's letters
      {L"1:\\", 255},  // no letter
      {L"", 255},
      {L"H:\\", 255},  // the drive's letter, but not mapped, and no configuration service
  };
  for (const Case& c : cases) {
    // Device and address are new for each case, because an address keeps the index it has found.
    Device device(letterBit('E') | letterBit('F') | letterBit('H'), {{L'E', 0}, {L'F', 1}});
    CDomainAddress address(domainAt(c.mountPoint));
    EXPECT_EQ(address.resolveIndex(device.object), c.expected) << c.mountPoint;
    EXPECT_STREQ(address.getMountPoint(), c.mountPoint);
  }

  Device device(letterBit('E'), {{L'E', 4}});
  CDomainAddress found(domainAt(L"E:\\"));
  ASSERT_EQ(found.resolveIndex(device.object), 4);
  // With the map emptied, a new lookup could not find index 4 again, so the second answer comes
  // from the address itself.
  device.object.clearMountPoints();
  EXPECT_EQ(found.resolveIndex(device.object), 4) << "kept";

  // An index the domain already has is used as it is.
  CDomainAddress resolved(domainAt(L"G:\\", 3));
  EXPECT_EQ(resolved.resolveIndex(device.object), 3);
}

TEST(CPathInfoVector, KeepsPathsWithTheirTypesAndCopiesDeeply) {
  CPathInfoVector paths;
  paths.addPath(L"E:\\", 1);
  paths.addPath(L"F:\\", 2);
  // A null path is skipped together with its type, so paths and types stay in step. Index 2 is
  // therefore beyond the end and gives a null path and type 0.
  paths.addPath(nullptr, 1);
  ASSERT_EQ(paths.getPathsNum(), 2u);
  EXPECT_STREQ(paths.getPath(1), L"F:\\");
  EXPECT_EQ(paths.getPathType(1), 2u);
  EXPECT_EQ(paths.getPath(2), nullptr);
  EXPECT_EQ(paths.getPathType(2), 0u);

  CPathInfoVector copy(paths);
  copy.addPath(L"G:\\", 0);
  CPathInfoVector assigned;
  assigned = copy;
  // Overwriting the source with an empty list must not touch the list assigned from it.
  copy = CPathInfoVector();
  EXPECT_EQ(paths.getPathsNum(), 2u);
  ASSERT_EQ(assigned.getPathsNum(), 3u);
  EXPECT_STREQ(assigned.getPath(0), L"E:\\");
}

TEST(CFormatConfigFat, Defaults) {
  CFormatConfigFat config;
  EXPECT_FALSE(config.getUseMBRImage());
  EXPECT_FALSE(config.getUseBootRecordImage());
  const std::vector<BYTE> zeros(BOOT_RECORD_SIZE, 0);
  EXPECT_EQ(std::memcmp(config.getMBRImage(), zeros.data(), BOOT_RECORD_SIZE), 0);
  EXPECT_EQ(std::memcmp(config.getBootRecordImage(), zeros.data(), BOOT_RECORD_SIZE), 0);
  EXPECT_TRUE(config.getKeepBootRecords());
  EXPECT_TRUE(config.getActive());
  EXPECT_FALSE(config.getUseGeometry());
  // Both start at 1, so the zeros below prove that getGeometry really writes its outputs.
  BYTE heads = 1;
  WORD hidden = 1;
  config.getGeometry(heads, hidden);
  EXPECT_EQ(heads, 0);
  EXPECT_EQ(hidden, 0);
  EXPECT_FALSE(config.getNoPartitionTable());
  EXPECT_STREQ(config.getVolumeLabel(), "");
  EXPECT_TRUE(config.getWriteLabel());

  config.setKeepBootRecords(false);
  config.setActive(false);
  EXPECT_FALSE(config.getKeepBootRecords());
  EXPECT_FALSE(config.getActive());
}

// A FAT volume label has 11 characters, so the twenty given here are cut after K.
TEST(CFormatConfigFat, VolumeLabelIsCutToElevenAndNeverKeepsAnOldTail) {
  CFormatConfigFat config;
  config.setVolumeLabel("ABCDEFGHIJKLMNOPQRST");
  EXPECT_STREQ(config.getVolumeLabel(), "ABCDEFGHIJK");
  EXPECT_TRUE(config.getWriteLabel());

  config.setVolumeLabel("XY");
  EXPECT_STREQ(config.getVolumeLabel(), "XY");
  // Compares all 12 bytes, terminator included. A string comparison stops at the first zero and
  // would miss leftovers of the longer label behind "XY".
  EXPECT_EQ(std::memcmp(config.getVolumeLabel(), "XY\0\0\0\0\0\0\0\0\0\0", 12), 0);

  config.setVolumeLabel(nullptr);
  EXPECT_STREQ(config.getVolumeLabel(), "");
}

}  // namespace
