// The domain configuration service against a Q5 drive plugged into a polling
// process: whole-layout writes through the facade with the drive's refusals
// and size rules and the re-plug the application sees, the reads, the
// blocking domains and the forced path that removes private areas.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PolledQ5Fixture.h"
#include "q5/ConfigServiceImpl.h"
#include "q5/PrivateAreaImpl.h"
#include "q5/UtilsImpl.h"
#include "traits/DriveHandle.h"
#include "transport/PrivateExec.h"
#include "commands/Q5PRACommands.h"
#include "vorn/q5/ConfigService.h"

namespace {

using namespace vorn;
using namespace vorn::q5;

// Sizes passed to the service are in bytes, while the drive's tables count sectors of 512, so 1
// MiB stands for 2048 sectors.
constexpr ULONGLONG kMiB = 1024 * 1024;
// This is the -1 of the case names: it asks for all the space the other domains leave. As the
// cases below show, it is accepted at position 0 and refused after it.
constexpr ULONGLONG kWhole = ~ULONGLONG{0};
// The default drive: 64 MiB removable and 8 MiB CD.
constexpr DWORD kFlashSectors = 147456;

// Percentages are kept in the order reported, so that a test can check their order as well as
// their end.
class Progress : public CProgressCallback {
 public:
  void onProgress(WORD percent) override { reported.push_back(percent); }
  std::vector<WORD> reported;
};

// A test plugs a drive, asks for a layout with setDomains() and then compares three things: the
// drive's own domain table, the codes in its journal and the container the service has filled in.
// Resetting q5 lets one test go through several fresh drives.
class ConfigServiceTest : public sdktest::PolledQ5Test {
 protected:
  void plug(const sim::DriveDescription& description = sim::DriveDescription::q5()) { plugQ5(description); }

  CConfigServiceImpl& impl() {
    return dynamic_cast<CConfigServiceImpl&>(*q5->device->queryService(MakeServiceName(CConfigServiceImpl::SERVICE_ID)));
  }
  // The container is a member because the service writes LUNs, indexes and mount points back into
  // it, and tests read them after the call. By default volumes are neither locked nor formatted,
  // so that a test sees the layout alone.
  STATUS setDomains(std::vector<CDomainConfiguration> wanted, WORD flags = DISABLE_DEVICE_LOCK | DISABLE_FORMAT) {
    domains.clear();
    for (const auto& domain : wanted) domains.addDomain(domain);
    return CConfigService(q5->device).setDomains(domains, flags, nullptr, nullptr);
  }
  bool sent(std::uint16_t code) const {
    const auto all = q5->codes();
    return std::find(all.begin(), all.end(), code) != all.end();
  }

  CDomainsContainer domains;
};

CDomainConfiguration removable(ULONGLONG size) { return CDomainConfiguration(DT_REMOVABLE, size); }
CDomainConfiguration cd(ULONGLONG size) { return CDomainConfiguration(DT_CD, size); }

TEST_F(ConfigServiceTest, LayoutsAreBuiltFromTheLastDomainAndCheckedBeforeAnyCommand) {
  struct Case {
    const char* what;
    std::vector<CDomainConfiguration> wanted;
    STATUS status;
    std::vector<sim::Domain> table;  // after a layout
  };
  // In the first case the CD of 2 MiB takes 4096 sectors and the removable domain gets the other
  // 143360 of 147456. An oversized request at position 0 is cut to the capacity, whereas one at a
  // later position is refused.
  const std::vector<Case> cases = {
      {"removable -1 and a CD of 2 MB", {removable(kWhole), cd(2 * kMiB)}, STATUS_OK,
       {{2, 0, kFlashSectors - 4096, 0}, {3, 0, 4096, 0}}},
      {"a removable domain too big at position 0 is cut", {removable(1024 * 1024 * kMiB)}, STATUS_OK,
       {{2, 0, kFlashSectors, 0}}},
      {"-1 before the last position", {cd(2 * kMiB), removable(kWhole)}, STATUS_CONFIGURATION_ERROR, {}},
      {"five domains", {removable(kMiB), removable(kMiB), removable(kMiB), removable(kMiB), removable(kMiB)},
       STATUS_TOO_MANY_DOMAINS, {}},
      {"more than the capacity", {removable(64 * kMiB), cd(100 * kMiB)}, STATUS_CAPACITY_EXCEEDED, {}},
      {"2 TiB after position 0", {removable(kMiB), cd(2 * 1024 * 1024 * kMiB)}, STATUS_CAPACITY_EXCEEDED, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plug();
    // The table is saved so that a refused layout can be shown to have changed nothing.
    const auto before = q5->drive.firmwareState().domains;
    EXPECT_EQ(setDomains(c.wanted), c.status);
    if (c.status == STATUS_OK) {
      EXPECT_EQ(q5->drive.firmwareState().domains, c.table);
      EXPECT_TRUE(sent(0x101));
    } else {
      EXPECT_FALSE(sent(0x22));
      EXPECT_EQ(q5->drive.firmwareState().domains, before);
    }
    // The drive is given up so that the next case starts from the default layout and an empty
    // journal.
    q5.reset();
  }
}

// The default path is the volume that arrived first: on a loaded host it can
// be the CD's, which this layout removes.
TEST_F(ConfigServiceTest, ALayoutThatRemovesTheDefaultVolumeReconnectsThroughTheFirstUnit) {
  plug();
  const WCHAR cdLetter = q5->plug.letter(1);
  ASSERT_NE(cdLetter, 0);
  const WCHAR cdPath[] = {L'\\', L'\\', L'.', L'\\', cdLetter, L':', 0};
  // Setting the path by hand produces on every run what otherwise depends on the order of arrival.
  q5->device->setPath(cdPath, PATH_DEFAULT);
  ASSERT_EQ(setDomains({removable(kWhole)}), STATUS_OK);
  EXPECT_TRUE(sent(0x101));
  EXPECT_EQ(q5->drive.firmwareState().domains, (std::vector<sim::Domain>{{2, 0, kFlashSectors, 0}}));
  // However many volumes come and go during the layout, the application has to see a single
  // reconnect.
  expectOneUpdate(UFD_UPDATE_RECONNECTED_Q5);
}

TEST_F(ConfigServiceTest, LockedVolumesCarryTheLayoutAndHiddenDomainsComeLast) {
  plug();
  // DISABLE_DEVICE_LOCK is left out here, so this layout is written with the volumes locked.
  ASSERT_EQ(setDomains({removable(kWhole), cd(2 * kMiB), CDomainConfiguration(DT_HIDDEN, kMiB)}, DISABLE_FORMAT),
            STATUS_OK);
  // The reconnect waited for the two volumes only, not for its time-out.
  expectOneUpdate(UFD_UPDATE_RECONNECTED_Q5);
  // From 147456 sectors the CD takes 4096 and the hidden domain 2048, which leaves 141312 for the
  // removable one.
  const std::vector<sim::Domain> table = {{2, 0, kFlashSectors - 4096 - 2048, 0}, {3, 0, 4096, 0}, {1, 0, 2048, 0}};
  EXPECT_EQ(q5->drive.firmwareState().domains, table);
  ASSERT_EQ(domains.getDomainsNum(), 3u);
  // A hidden domain is in the drive's table but has no volume, so it carries neither a LUN nor a
  // mount point.
  EXPECT_EQ(domains[2].getLun(), INVALID_LUN);
  EXPECT_STREQ(domains[2].getMountPoint(), L"");
}

TEST_F(ConfigServiceTest, FormattingTakesEachNewRemovableDomainInItsShareOfTheProgress) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "a failing write on LUN 0" : "every write taken");
    plug();
    // The rule fails each WRITE(10) to LUN 0 and nothing else, so the layout still goes through
    // and only the first domain's format breaks.
    if (failing) q5->drive.faults().add(sim::FaultRule::fail(sim::sense::writeError()).onOpcode(0x2A).onLun(0).always());
    domains.clear();
    for (const auto& domain : {removable(kWhole), removable(32 * kMiB), cd(2 * kMiB)}) domains.addDomain(domain);
    Progress progress;
    const STATUS status = CConfigService(q5->device).setDomains(domains, DISABLE_DEVICE_LOCK, &progress, nullptr);
    // This holds in both runs: a failed format does not take the new layout back.
    EXPECT_EQ(q5->drive.firmwareState().domains.size(), 3u);
    ASSERT_FALSE(progress.reported.empty());
    // Progress may pause but never step back, even when one domain fails and the next one starts.
    EXPECT_TRUE(std::is_sorted(progress.reported.begin(), progress.reported.end()));
    // Two removable domains are formatted, so each has half of the scale. The first report of 50
    // or more marks the passage from one share to the other.
    const auto half = std::find_if(progress.reported.begin(), progress.reported.end(), [](WORD p) { return p >= 50; });
    if (failing) {
      // The first domain's share fails; the second still takes its own.
      EXPECT_EQ(status, STATUS_FORMAT_FAILURE);
      EXPECT_NE(progress.reported.back(), 100);
    } else {
      EXPECT_EQ(status, STATUS_OK);
      // A report below 50 has to come first; otherwise the first domain's work went by without
      // being reported.
      EXPECT_NE(half, progress.reported.begin());
      EXPECT_NE(half, progress.reported.end());
      EXPECT_EQ(progress.reported.back(), 100);
    }
    q5.reset();
  }
}

TEST_F(ConfigServiceTest, TheInstallersLayoutAsksTheCdFirstRoundingUpAndReadsBackWithMountPoints) {
  plug();
  ASSERT_EQ(setDomains({removable(kWhole), cd(2 * kMiB)}), STATUS_OK);
  // Each 0x20 query is kept as six bytes: the domain type, a little-endian sector count in four
  // bytes and one last byte. 00 10 00 00 is 4096 sectors for the CD, and 00 30 02 00 is 143360 for
  // the removable domain.
  std::vector<std::array<BYTE, 6>> sizeQueries;
  for (const auto& entry : q5->drive.journal().entries())
    if (entry.vendorCode == 0x20)
      sizeQueries.push_back({entry.params[0], entry.params[1], entry.params[2], entry.params[3], entry.params[4],
                             entry.params[5]});
  const std::vector<std::array<BYTE, 6>> expected = {{3, 0x00, 0x10, 0, 0, 1}, {2, 0x00, 0x30, 0x02, 0, 0}};
  // The order matters as much as the values: the size left for the removable domain is known only
  // once the drive has answered for the CD.
  EXPECT_EQ(sizeQueries, expected);
  ASSERT_EQ(domains.getDomainsNum(), 2u);
  // Although the sizes are asked from the last domain to the first, the container keeps the
  // caller's order.
  EXPECT_EQ(domains[0].getDomainType(), DT_REMOVABLE);
  EXPECT_EQ(domains[0].getLun(), 0);
  EXPECT_EQ(domains[0].getDomainIndex(), 0);
  EXPECT_EQ(domains[1].getDomainType(), DT_CD);
  EXPECT_EQ(domains[1].getLun(), 1);
  EXPECT_EQ(domains[1].getDomainSize(), 2 * kMiB);
  EXPECT_EQ(std::wstring(domains[0].getMountPoint()), std::wstring{q5->plug.letter(0)} + L":\\");
}

TEST_F(ConfigServiceTest, SizesAreAskedAsTheDriveRoundsThem) {
  plug();
  ULONGLONG valid = 0;
  EXPECT_EQ(impl().getNearestValidDomainSize(DT_REMOVABLE, kMiB, valid, 0), STATUS_OK);
  // The count is little-endian, so 01 08 reads as 0x0801. The question is put one sector above the
  // 2048 of 1 MiB, and the drive's answer comes back as exactly 1 MiB.
  EXPECT_EQ(q5->drive.journal().entries().back().params[1], 0x01);  // 2049 sectors
  EXPECT_EQ(q5->drive.journal().entries().back().params[2], 0x08);
  EXPECT_EQ(valid, 2048u * 512);
  q5->drive.journal().clear();
  for (DOMAIN_TYPE type : {DT_INVALID, DT_ALL})
    EXPECT_EQ(impl().getNearestValidDomainSize(type, kMiB, valid, 0), STATUS_DOMAIN_TYPE_NOT_SUPPORTED);
  // Types that name no real domain are refused before a command is sent.
  EXPECT_TRUE(q5->codes().empty());
}

TEST_F(ConfigServiceTest, FreeCapacityCountsPast4GiBAndNeverWraps) {
  sim::DriveDescription description = sim::DriveDescription::q5();
  // LUN 0 has 16777216 sectors or 8 GiB, on a flash of 16 GiB. The free 8 GiB are 2^33 bytes,
  // which would come out as 0 in 32 bits.
  description.luns = {sim::LunDescription::removable(8 * 2048 * 1024)};
  description.flashSectors = 16 * 2048 * 1024;
  plug(description);
  ULONGLONG freeBytes = 0;
  EXPECT_EQ(impl().getFreeCapacity(freeBytes), STATUS_OK);
  EXPECT_EQ(freeBytes, 8 * 1024 * kMiB);
  q5.reset();

  description = sim::DriveDescription::q5();
  description.serviceFields.deviceRecord.value3 = 1000;  // a capacity below the domains'
  plug(description);
  EXPECT_EQ(impl().getFreeCapacity(freeBytes), STATUS_OK);
  // With less capacity than the domains use, an unsigned subtraction would give a huge number, so
  // the answer has to stop at 0.
  EXPECT_EQ(freeBytes, 0u);
  CDomainConfiguration domain;
  EXPECT_EQ(impl().getDomainByMountPoint(nullptr, domain), STATUS_WRONG_PARAMETERS);
}

TEST_F(ConfigServiceTest, SupportedTypesLeaveTheHiddenTypeOutWithinTheRecord) {
  struct Case {
    std::vector<std::uint8_t> types;
    DWORD capacity;
    STATUS status;
    std::vector<DWORD> answer;
  };
  // Type 1 is the hidden one. It is left out of the answer and needs no room: three types with
  // room for two succeed, and with room for one they fail.
  const Case cases[] = {
      {{1, 2, 3}, 4, STATUS_OK, {2, 3}},
      {{1, 2, 3}, 2, STATUS_OK, {2, 3}},
      {{1, 2, 3}, 1, STATUS_BUFFER_TOO_SMALL, {}},
      {{2, 3}, 1, STATUS_BUFFER_TOO_SMALL, {}},  // byte 7 - 1 fits, the copy does not
      {{2, 3}, 2, STATUS_OK, {2, 3}},
      {{2}, 0, STATUS_BUFFER_TOO_SMALL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.types.size() << " types, room for " << c.capacity);
    sim::DriveDescription description = sim::DriveDescription::q5();
    description.serviceFields.domains.types = c.types;
    plug(description);
    // One element more than the stated room is allocated and filled with 0xEE. It shows a write
    // past the end, and it keeps the buffer from being empty when the room is 0.
    std::vector<DWORD> types(c.capacity + 1, 0xEE);
    DWORD count = 0;
    EXPECT_EQ(impl().getSupportedDomainTypes(types.data(), c.capacity, count), c.status);
    if (c.status == STATUS_OK) {
      // Only the first count elements belong to the answer; the rest still hold the filler.
      EXPECT_EQ(std::vector<DWORD>(types.begin(), types.begin() + count), c.answer);
    }
    EXPECT_EQ(types[c.capacity], 0xEEu);
    q5.reset();
  }
  plug();
  DWORD count = 0;
  EXPECT_EQ(impl().getSupportedDomainTypes(nullptr, 4, count), STATUS_WRONG_PARAMETERS);
}

// The private area is first reported as an obstacle, then kept through a forced layout that is
// invalid, and removed only when a valid layout is forced.
TEST_F(ConfigServiceTest, BlockingDomainsStopALayoutAndForceRemovesTheirAreasOnlyForAValidOne) {
  plug();
  q5->drive.setPrivateAreaSectors(0, 64);
  CDomainsContainer blocking;
  STATUS status = STATUS_OK;
  CDriveHandle handle(*q5->device);
  EXPECT_FALSE(impl().isConfigurable(handle, status, &blocking));
  EXPECT_EQ(status, STATUS_WRONG_DEVICE_STATE);
  ASSERT_EQ(blocking.getDomainsNum(), 1u);
  EXPECT_EQ(blocking[0].getStatus(), STATUS_PRIVATE_AREA_EXISTS);
  EXPECT_EQ(setDomains({removable(kWhole)}), STATUS_WRONG_DEVICE_STATE);

  // A forced layout that fails its own check removes nothing.
  EXPECT_EQ(setDomains({cd(2 * kMiB), removable(kWhole)}, DISABLE_DEVICE_LOCK | DISABLE_FORMAT | ENABLE_FORCE),
            STATUS_CONFIGURATION_ERROR);
  // 0xA2 is the command that removes the area. Its absence shows that the layout is checked before
  // anything is destroyed, since a removed area could not be brought back.
  EXPECT_FALSE(sent(0xA2));
  EXPECT_EQ(setDomains({removable(kWhole)}, DISABLE_DEVICE_LOCK | DISABLE_FORMAT | ENABLE_FORCE),
            STATUS_OK);
  EXPECT_TRUE(sent(0xA2)) << "the area removed before the layout";
}

// Force gives up private areas but not a locked CD, so the layout command is not sent.
TEST_F(ConfigServiceTest, AForcedLayoutRefusesALockedCd) {
  plug();
  q5->drive.setCdLocked(1, true);
  EXPECT_EQ(setDomains({removable(kWhole)}, DISABLE_DEVICE_LOCK | DISABLE_FORMAT | ENABLE_FORCE),
            STATUS_CD_DOMAIN_LOCKED);
  EXPECT_FALSE(sent(0x22));
}

// Runs a shell command; its output and whether it succeeded.
std::pair<std::string, bool> shell(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {output, false};
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
  // The output has been read to its end before pclose() waits, so the command cannot hang on a
  // full pipe. Success means an exit status of zero.
  return {output, ::pclose(pipe) == 0};
}

std::string readThrough(const std::wstring& path, DWORD& error) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // The error is taken straight after the open, before another call can replace it. A failed open
  // and an empty file both give an empty string, so callers need the error to tell them apart.
  error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (file == INVALID_HANDLE_VALUE) return {};
  char bytes[64] = {};
  DWORD read = 0;
  ReadFile(file, bytes, sizeof bytes, &read, nullptr);
  CloseHandle(file);
  return std::string(bytes, read);
}

TEST_F(ConfigServiceTest, AsAUserSeesItAKeptDomainKeepsItsFilesAndANewOneHasNone) {
  // mkdtemp() writes the final name over the X characters, so it needs a writable buffer and not a
  // constant.
  std::string pattern = (std::filesystem::temp_directory_path() / "configtest-XXXXXX").string();
  const std::filesystem::path folder = ::mkdtemp(pattern.data());
  const std::filesystem::path lun = folder / "lun0.img";
  const std::string image = "'" + lun.string() + "'";
  // The image is made as large as LUN 0 of the default drive, 64 MiB, and gets a FAT16 file system
  // with one file whose content can be followed through the layouts.
  ASSERT_TRUE(shell("truncate -s 64M " + image + " && mkfs.fat -F 16 " + image + " && printf hello > '" +
                    (folder / "hello.txt").string() + "' && mcopy -i " + image + " '" +
                    (folder / "hello.txt").string() + "' ::HELLO.TXT")
                  .second);
  sim::DriveDescription description = sim::DriveDescription::q5();
  description.luns[0].file = lun;
  plug(description);
  const std::wstring removableRoot = std::wstring{q5->plug.letter(0)} + L":\\";
  const std::wstring cdRoot = std::wstring{q5->plug.letter(1)} + L":\\";
  DWORD error = 0;
  ASSERT_EQ(readThrough(removableRoot + L"HELLO.TXT", error), "hello");

  // The removable domain keeps its position and its 64 MiB, so its files must survive while the CD
  // beside it shrinks to 4 MiB.
  ASSERT_EQ(setDomains({removable(64 * kMiB), cd(4 * kMiB)}), STATUS_OK);
  expectOneUpdate(UFD_UPDATE_RECONNECTED_Q5);
  EXPECT_EQ(readThrough(removableRoot + L"HELLO.TXT", error), "hello");
  // The file is read from the host as well, so a correct answer cannot come from the machine's
  // view of the volume alone.
  EXPECT_EQ(shell("mtype -i " + image + " ::HELLO.TXT").first, "hello");
  EXPECT_TRUE(shell("fsck.fat -n " + image).second);
  EXPECT_EQ(GetDriveTypeW(cdRoot.c_str()), static_cast<UINT>(DRIVE_CDROM));
  // A CD block has 2048 bytes, so 4 MiB are 2048 blocks.
  EXPECT_EQ(q5->drive.lunStatus(1).blocks, 4 * kMiB / 2048);
  ASSERT_EQ(domains.getDomainsNum(), 2u);
  EXPECT_EQ(std::wstring(domains[0].getMountPoint()), removableRoot);
  EXPECT_EQ(std::wstring(domains[1].getMountPoint()), cdRoot);
  EXPECT_EQ(domains[1].getDomainIndex(), 1);

  // A removable domain that moves is new: its volume has no file system.
  ASSERT_EQ(setDomains({removable(kWhole), cd(2 * kMiB)}), STATUS_OK);
  // The removable domain now has 143360 sectors, 70 MiB instead of 64, and counts as new. The
  // error must say that the volume is not recognized, since a missing file would mean that a file
  // system is still there.
  EXPECT_EQ(readThrough(removableRoot + L"HELLO.TXT", error), "");
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_UNRECOGNIZED_VOLUME));
  EXPECT_FALSE(shell("fsck.fat -n " + image).second);
  // The drive goes first because its LUN file lies in the folder that is removed next.
  q5.reset();
  std::filesystem::remove_all(folder);
}

TEST_F(ConfigServiceTest, AsAUserSeesItTwoRemovableDomainsShowTwoRemovableLettersAndOneFreesTheOther) {
  plug();
  // 32 MiB are 65536 sectors, so the first domain gets the other 81920, which is 40 MiB.
  ASSERT_EQ(setDomains({removable(kWhole), removable(32 * kMiB)}), STATUS_OK);
  // Both letters are saved now, because the next layout takes the second volume away and its
  // letter could no longer be asked for.
  const WCHAR first = q5->plug.letter(0), second = q5->plug.letter(1);
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  const std::wstring firstRoot = std::wstring{first} + L":\\", secondRoot = std::wstring{second} + L":\\";
  EXPECT_EQ(GetDriveTypeW(firstRoot.c_str()), static_cast<UINT>(DRIVE_REMOVABLE));
  EXPECT_EQ(GetDriveTypeW(secondRoot.c_str()), static_cast<UINT>(DRIVE_REMOVABLE));

  ASSERT_EQ(setDomains({removable(kWhole)}), STATUS_OK);
  // The first volume has to come back under the same letter even though its domain has grown.
  EXPECT_EQ(q5->plug.letter(0), first);
  EXPECT_EQ(q5->plug.letter(1), 0);
  EXPECT_EQ(GetDriveTypeW(secondRoot.c_str()), static_cast<UINT>(DRIVE_NO_ROOT_DIR)) << "the letter is free";
}

}  // namespace

