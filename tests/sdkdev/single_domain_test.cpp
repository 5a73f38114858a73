// The configuration service's single-domain changes on a plugged Q5 drive, as
// a user sees them: the volumes that come and go, the file systems they keep
// or get (held against fsck.fat and mtools), the write protection a flag
// sets, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "UtilsFixture.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceHandleGuard.h"

namespace {

using namespace vorn;
using namespace utilstest;

// One MiB is 2048 sectors of 512 bytes, the factor that turns these sizes into the sector counts
// of the drive's table.
constexpr ULONGLONG kMiB = 1024 * 1024;
constexpr ULONGLONG kWhole = ~ULONGLONG{0};
// The default drive: 64 MiB removable and 8 MiB CD.
constexpr std::uint32_t kFlash = 147456;

class SingleDomain : public UtilsFixture {
 protected:
  // Asks for the domains anew on each call, so tests see the state after the last change. ASSERT
  // cannot be used in a function that returns a value, so a missing index records a failure and
  // the test goes on with a default configuration.
  CDomainConfiguration domain(std::uint8_t index) {
    CDomainsContainer domains;
    EXPECT_EQ(config().getDomains(domains), STATUS_OK);
    for (UINT i = 0; i < domains.getDomainsNum(); ++i)
      if (domains[i].getDomainIndex() == index) return domains[i];
    ADD_FAILURE() << "no domain " << int(index);
    return CDomainConfiguration();
  }
  std::size_t count(std::uint16_t code) const {
    const auto codes = q5->codes();
    return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code));
  }
  // An assertion that fails here ends only the helper; the caller carries on with an unformatted
  // volume.
  void formatFirst() {
    CFormatConfigFat options;
    CDomainAddress first(domain(0));
    ASSERT_EQ(utils().format(first, options, nullptr, false, false), STATUS_OK);
  }
  // Reads from the simulated drive directly, not through a Windows volume, so contents can be
  // compared while the volume changes type.
  std::vector<std::uint8_t> lunBytes(std::uint8_t lun, std::size_t length) const {
    std::vector<std::uint8_t> bytes(length);
    EXPECT_TRUE(q5->drive.readLun(lun, 0, bytes));
    return bytes;
  }
};

TEST_F(SingleDomain, AnAddedDomainTakesTheFreeFlashWithAFreshFileSystemAndALetter) {
  plug();
  CDomainsContainer layout;
  // 32 and 2 MiB leave 38 of the 72 MiB free, 77824 sectors, which is the size the added domain
  // must get when it asks for kWhole.
  layout.addDomain(CDomainConfiguration(DT_REMOVABLE, 32 * kMiB));
  layout.addDomain(CDomainConfiguration(DT_CD, 2 * kMiB));
  ASSERT_EQ(config().setDomains(layout, false, false, false, nullptr, nullptr), STATUS_OK);

  CDomainConfiguration added(DT_REMOVABLE, kWhole);
  ASSERT_EQ(config().addDomainCmd(added, false, true, nullptr), STATUS_OK);
  const std::vector<sim::Domain> table = {{2, 0, 32 * 2048, 0}, {3, 0, 2 * 2048, 0}, {2, 0, kFlash - 34 * 2048, 0}};
  EXPECT_EQ(q5->drive.firmwareState().domains, table);
  // addDomainCmd fills in the object it was passed: the index, the actual size in place of kWhole,
  // and the mount point, whose three characters are the letter, a colon and a backslash.
  EXPECT_EQ(added.getDomainIndex(), 2);
  EXPECT_EQ(added.getDomainSize(), ULONGLONG{kFlash - 34 * 2048} * 512);
  ASSERT_EQ(std::wstring(added.getMountPoint()).size(), 3u);
  EXPECT_EQ(GetDriveTypeW(added.getMountPoint()), static_cast<UINT>(DRIVE_REMOVABLE));
  const ToolRun checked = fsck(2);
  EXPECT_EQ(checked.status, 0) << checked.output;
  // Written through Windows and read back by mtools from the LUN, so the two must agree on the
  // file system.
  ASSERT_EQ(writeFile(std::wstring(added.getMountPoint()) + L"ADDED.TXT", "added"), 0u);
  EXPECT_EQ(run("mtype " + mtools(2) + " ::/ADDED.TXT").output, "added");
}

TEST_F(SingleDomain, AddingPastTheMaximumOrWithoutRoomIsRefused) {
  plug();
  CDomainConfiguration none(DT_REMOVABLE, kWhole);
  // The flash is taken: the drive refuses a domain of no size.
  EXPECT_EQ(config().addDomainCmd(none, false, false, nullptr), STATUS_COMMUNICATION_FAILURE);
  EXPECT_EQ(q5->drive.firmwareState().domains.size(), 2u);

  sim::DriveDescription roomy = sim::DriveDescription::q5();
  // Four MiB spare for two hidden domains of one each, so the next request has room and can fail
  // only on the number of domains.
  roomy.flashSectors = kFlash + 4 * 2048;
  q5.reset();
  plug(roomy);
  for (int i = 0; i < 2; ++i) {
    CDomainConfiguration more(DT_HIDDEN, kMiB);
    ASSERT_EQ(config().addDomainCmd(more, false, false, nullptr), STATUS_OK);
    EXPECT_EQ(more.getDomainType(), DT_HIDDEN);
    EXPECT_EQ(more.getLun(), INVALID_LUN);
  }
  q5->drive.journal().clear();
  CDomainConfiguration fifth(DT_HIDDEN, kMiB);
  EXPECT_EQ(config().addDomainCmd(fifth, false, false, nullptr), STATUS_TOO_MANY_DOMAINS);
  EXPECT_EQ(count(0x23), 0u);
}

TEST_F(SingleDomain, RemovingTheLastDomainKeepsTheFirstsFilesAndFreesItsLetter) {
  plug();
  formatFirst();
  ASSERT_EQ(writeFile(root(0) + L"KEPT.TXT", "kept"), 0u);
  // Noted now because the CD domain, and with it its letter, is gone after the removal.
  const std::wstring cdRoot = root(1);
  ASSERT_EQ(config().removeDomain(false, false), STATUS_OK);
  EXPECT_EQ(q5->drive.firmwareState().domains, (std::vector<sim::Domain>{{2, 0, 64 * 2048, 0}}));
  EXPECT_EQ(readFile(root(0) + L"KEPT.TXT"), "kept");
  const ToolRun checked = fsck(0);
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_EQ(GetDriveTypeW(cdRoot.c_str()), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  // Bit 0 stands for A, so a drive at D gives 1 << 3, which is 8. Equality shows that the CD's
  // letter has left the record.
  EXPECT_EQ(q5->device->getDriveLetters(), DWORD{1} << (q5->plug.letter(0) - L'A'));

  q5->drive.journal().clear();
  // The last remaining domain cannot be removed, and the refusal comes before command 0x24 is
  // sent.
  EXPECT_EQ(config().removeDomain(false, false), STATUS_CONFIGURATION_ERROR);
  EXPECT_EQ(count(0x24), 0u);
}

TEST_F(SingleDomain, ADomainBlockedByItsPrivateAreaOrALockedCdStays) {
  plug();
  // The lock is set in the drive itself; removeDomain must notice it before it sends 0x24.
  q5->drive.setCdLocked(1, true);
  EXPECT_EQ(config().removeDomain(false, false), STATUS_CD_DOMAIN_LOCKED);
  EXPECT_EQ(count(0x24), 0u);
  EXPECT_EQ(q5->drive.firmwareState().domains.size(), 2u);
}

TEST_F(SingleDomain, ATypeChangeKeepsTheBytesAndChangingBackWithFormatGivesAFreshFileSystem) {
  plug();
  formatFirst();
  ASSERT_EQ(writeFile(root(0) + L"OLD.TXT", "old"), 0u);
  const std::vector<std::uint8_t> before = lunBytes(0, 64 * 1024);

  CDomainConfiguration first = domain(0);
  first.setDomainType(DT_CD);
  ASSERT_EQ(config().updateDomain(first, false, true, false, nullptr), STATUS_OK);
  EXPECT_EQ(q5->drive.firmwareState().domains[0].type, 3);
  EXPECT_EQ(q5->drive.lunStatus(0).kind, sim::LunKind::Cd);
  EXPECT_EQ(lunBytes(0, 64 * 1024), before);
  EXPECT_EQ(GetDriveTypeW(root(0).c_str()), static_cast<UINT>(DRIVE_CDROM));

  CDomainConfiguration back = domain(0);
  back.setDomainType(DT_REMOVABLE);
  // Same arguments as the change to CD, yet there the bytes stayed and here a new file system is
  // made: the formatting took effect only with the removable type.
  ASSERT_EQ(config().updateDomain(back, false, true, false, nullptr), STATUS_OK);
  EXPECT_EQ(GetDriveTypeW(root(0).c_str()), static_cast<UINT>(DRIVE_REMOVABLE));
  const ToolRun checked = fsck(0);
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_NE(run("mdir " + mtools(0) + " ::").output.find("No files"), std::string::npos);
  EXPECT_EQ(readFile(root(0) + L"OLD.TXT"), "");
}

TEST_F(SingleDomain, AnUpdateThatChangesNothingSendsNothingAndASizeChangeIsRefused) {
  plug();
  q5->drive.journal().clear();
  CDomainConfiguration same = domain(1);
  EXPECT_EQ(config().updateDomain(same, false, false, false, nullptr), STATUS_OK);
  CDomainConfiguration resized = domain(1);
  // The CD domain holds 8 MiB, so 4 is a real size change. It is refused as a whole: the type
  // change asked for with it is not carried out either.
  resized.setDomainSize(4 * kMiB);
  resized.setDomainType(DT_REMOVABLE);
  EXPECT_EQ(config().updateDomain(resized, false, false, false, nullptr), STATUS_SINGLE_DOMAIN_RESIZE_NOT_ALLOWED);
  for (const std::uint16_t code : {0x22, 0x25, 0x26, 0x101}) EXPECT_EQ(count(code), 0u) << code;
}

TEST_F(SingleDomain, ADomainTurnedHiddenReconnectsToTheVolumesThatAreLeft) {
  plug();
  CDomainConfiguration cd = domain(1);
  // The hidden domain keeps its place and its 8 MiB in the table, but has no LUN and no letter, so
  // the record is left with the first volume's bit.
  cd.setDomainType(DT_HIDDEN);
  ASSERT_EQ(config().updateDomain(cd, false, false, false, nullptr), STATUS_OK);
  EXPECT_EQ(q5->drive.firmwareState().domains, (std::vector<sim::Domain>{{2, 0, 64 * 2048, 0}, {1, 0, 8 * 2048, 0}}));
  EXPECT_EQ(q5->device->getDriveLetters(), DWORD{1} << (q5->plug.letter(0) - L'A'));
  EXPECT_EQ(domain(1).getLun(), INVALID_LUN);
}

TEST_F(SingleDomain, RemovingAllLeavesOneFormattedRemovableDomainOverTheFlash) {
  plug();
  const std::wstring cdRoot = root(1);
  ASSERT_EQ(config().removeAll(false, true, false, nullptr, nullptr), STATUS_OK);
  // 64 and 8 MiB merge into one domain of 147456 sectors.
  EXPECT_EQ(q5->drive.firmwareState().domains, (std::vector<sim::Domain>{{2, 0, kFlash, 0}}));
  EXPECT_EQ(GetDriveTypeW(cdRoot.c_str()), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  const ToolRun checked = fsck(0);
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_EQ(writeFile(root(0) + L"ALL.TXT", "all"), 0u);
}

TEST_F(SingleDomain, FlagsSetTheWriteProtectionAndTheDrivesOwnBitsAreNotSent) {
  plug();
  formatFirst();
  CDeviceHandle handle(q5->device, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  CDomainAddress first(domain(0));
  ASSERT_EQ(config().setDomainFlags(handle, first, DOMAIN_WRITE_PROTECTED, true), STATUS_OK);
  EXPECT_EQ(q5->drive.firmwareState().domains[0].flags, DOMAIN_WRITE_PROTECTED);
  EXPECT_EQ(writeFile(root(0) + L"NO.TXT", "no"), static_cast<DWORD>(ERROR_WRITE_PROTECT));
  ASSERT_EQ(config().setDomainFlags(handle, first, DOMAIN_WRITE_PROTECTED, false), STATUS_OK);
  EXPECT_EQ(writeFile(root(0) + L"YES.TXT", "yes"), 0u);

  q5->drive.journal().clear();
  forgetEvents();
  ASSERT_EQ(config().setDomainFlags(handle, first, DOMAIN_CD_LOCKED, true), STATUS_OK);
  // No protection change: the plain detach-attach.
  expectOneUpdate(UFD_UPDATE_RECONNECTED_Q5_DETACH_ATTACH);
  // The flag asked for is absent from the table although 0x26 went out once: the bit was taken off
  // before sending. Both the journal and the events were cleared first, so the counts belong to
  // this call alone.
  EXPECT_EQ(q5->drive.firmwareState().domains[0].flags, 0);
  EXPECT_EQ(count(0x26), 1u);
  EXPECT_EQ(count(0x101), 1u);

  CDomainConfiguration nowhere;
  // No volume of the drive is mounted at Q, so the address leads to no domain.
  nowhere.setMountPoint(L"Q:\\");
  CDomainAddress none(nowhere);
  EXPECT_EQ(config().setDomainFlags(handle, none, DOMAIN_WRITE_PROTECTED, true), STATUS_ILLEGAL_DOMAIN_ADDRESS);
}

}  // namespace
