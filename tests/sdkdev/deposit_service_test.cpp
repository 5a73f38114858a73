// The older family's deposit service on plugged KAV drives (Windows XP SP2,
// administrator, a polling process): making, entering, leaving and removing
// the deposit by firmware, its refusals, the asynchronous forms and the hint.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "KavAreaFixture.h"
#include "UtilsFixture.h"

namespace {

using namespace vorn;
namespace fs = std::filesystem;

using sdktest::MiB;
using KavDeposit = sdktest::KavAreaTest;

// Plugs a simulated drive of a chosen firmware, takes the deposit service of its device and checks
// the service's answers against what the drive shows: volume size, files, update notices and the
// journal of received commands. The calls depend on order: a deposit is configured before it can
// be entered, and left again before it can be configured anew or the public files come back into
// view. Tests also alter the drive directly through m_kav, so that the service meets write
// protection, another mode or a failing session. Flash sizes are 64 MiB unless a test builds its
// own drive description.
class KavDepositByFirmware : public KavDeposit, public testing::WithParamInterface<const char*> {};

TEST_P(KavDepositByFirmware, TheDepositIsMadeEnteredAndLeft) {
  CUFDImpl* device = pluggedInFolder(GetParam());
  ASSERT_NE(device, nullptr);
  kav::CDepositImpl& service = deposit(*device);
  CDepositConfigRemovable config = record(16 * MiB);
  sdktest::RecordingCallback done;
  ASSERT_EQ(service.configure(&config, nullptr, &done, false), STATUS_OK);
  ASSERT_EQ(done.results().size(), 1u);
  EXPECT_FALSE(done.results()[0].error);
  // One 0x041 command is expected for the whole configuration, and its length depends on the
  // firmware: 4.20 and 2.72 give 20 bytes, 4.30 and 5.00 give 32.
  EXPECT_EQ(lengthsOf(0x041), std::vector<std::uint32_t>{sdktest::versionOf(GetParam()) < CVersion(4.3) ? 20u : 32u});

  ULONGLONG publicSize = 0, depositSize = 0;
  ASSERT_EQ(service.getDepositSizes(publicSize, depositSize), STATUS_OK);
  EXPECT_EQ(depositSize, 16 * MiB);
  EXPECT_EQ(publicSize, 48 * MiB);
  // The volume is a little smaller than its 48 MiB partition because the file system takes space
  // for itself, so the size is checked as a range.
  EXPECT_LE(volumeBytes(), 48 * MiB);
  EXPECT_GT(volumeBytes(), 40 * MiB);
  WCHAR hint[kav::CDepositImpl::HINT_LEN + 1] = {};
  EXPECT_EQ(service.getHint(hint), STATUS_OK);
  EXPECT_STREQ(hint, L"the usual one");
  ASSERT_EQ(utilstest::writeFile(root() + L"PUBLIC.TXT", "public"), 0u);
  // Configuring may leave notices of its own; they are dropped so that the next check sees the
  // login's notice alone.
  forgetUpdates();

  ASSERT_EQ(service.enterSafePartition(L"secret", false), STATUS_OK);
  EXPECT_EQ(nextUpdates(), std::vector<LPARAM>{UFD_UPDATE_SECURE_AREA_OPENED});
  EXPECT_LE(volumeBytes(), 16 * MiB);
  EXPECT_GT(volumeBytes(), 12 * MiB);
  // Both sides appear under the same root, one at a time. The public file reads as empty here
  // because the deposit's volume has taken its place.
  EXPECT_EQ(utilstest::readFile(root() + L"PUBLIC.TXT"), "");
  ASSERT_EQ(utilstest::writeFile(root() + L"SECRET.TXT", "secret"), 0u);
  EXPECT_EQ(service.enterSafePartition(L"secret", false), STATUS_OK) << "logged in already";

  ASSERT_EQ(service.exitSafePartition(false), STATUS_OK);
  // A notice from the repeated login would still be waiting here and would come before the closing
  // one, so the exact match also proves that the second login was silent.
  EXPECT_EQ(nextUpdates(), std::vector<LPARAM>{UFD_UPDATE_SECURE_AREA_CLOSED}) << "no notice for the second login";
  EXPECT_EQ(utilstest::readFile(root() + L"SECRET.TXT"), "");
  EXPECT_EQ(utilstest::readFile(root() + L"PUBLIC.TXT"), "public");

  // After a refused password the volume must still exceed 40 MiB; the deposit, at no more than 16
  // MiB, could not pass that check.
  EXPECT_EQ(service.enterSafePartition(L"wrong", false), STATUS_COMMUNICATION_FAILURE);
  EXPECT_GT(volumeBytes(), 40 * MiB) << "still the public side";
  ASSERT_EQ(service.enterSafePartition(L"secret", false), STATUS_OK);
  EXPECT_EQ(utilstest::readFile(root() + L"SECRET.TXT"), "secret");
  ASSERT_EQ(service.exitSafePartition(false), STATUS_OK);

  // Each side has its own image file. Both are examined after the last exit, to show that
  // switching back and forth left two intact file systems with their own labels.
  for (const fs::path& area : {m_folder / "lun0.img", m_folder / "lun0.deposit.img"}) {
    const disktest::ToolRun checked = fsck(area);
    EXPECT_EQ(checked.status, 0) << area << "\n" << checked.output;
  }
  EXPECT_EQ(label(m_folder / "lun0.img"), "PUBLIC");
  EXPECT_EQ(label(m_folder / "lun0.deposit.img"), "SAFE");
}

// The values lie on both sides of 4.30, where the length of the configuration command changes,
// with 4.30 itself as the boundary.
INSTANTIATE_TEST_SUITE_P(Firmware, KavDepositByFirmware, testing::Values("4.20", "2.72", "4.30", "5.00"));

TEST_F(KavDeposit, RefusalsComeBeforeTheDepositChanges) {
  CUFDImpl* device = pluggedInFolder("4.30");
  ASSERT_NE(device, nullptr);
  kav::CDepositImpl& service = deposit(*device);

  CDepositConfig cd(L"CDROM");
  cd.setSize(16 * MiB);
  // Plugging in already sent commands, so the journal is emptied first; otherwise the check for no
  // commands could not hold.
  m_kav->journal().clear();
  sdktest::RecordingCallback other;
  EXPECT_EQ(service.configure(&cd, nullptr, &other, false), STATUS_WRONG_PARAMETERS);
  EXPECT_TRUE(m_kav->journal().entries().empty()) << "refused before any command";
  // A refusal is reported twice, by the return value and by one call of the callback, so a caller
  // that waits for the callback is not left hanging.
  ASSERT_EQ(other.results().size(), 1u);
  EXPECT_EQ(other.results()[0].status, STATUS_WRONG_PARAMETERS);

  sdktest::RecordingCallback none;
  EXPECT_EQ(service.configureGuarded(nullptr, nullptr, &none, false), STATUS_WRONG_PARAMETERS);
  ASSERT_EQ(none.results().size(), 1u);
  EXPECT_TRUE(none.results()[0].error);

  m_kav->setWriteProtected(0, true);
  CDepositConfigRemovable config = record(16 * MiB);
  EXPECT_EQ(service.configure(&config, nullptr, nullptr, false), STATUS_DEVICE_WRITE_PROTECTED);
  // The protection has to go before the next step, which needs a successful configuration to reach
  // the logged-in state.
  m_kav->setWriteProtected(0, false);

  ASSERT_EQ(service.configure(&config, nullptr, nullptr, false), STATUS_OK);
  ASSERT_EQ(service.enterSafePartition(L"secret", false), STATUS_OK);
  // The same record was accepted a moment ago, so it is the open deposit that makes the service
  // refuse. The exit that follows is needed for the removal below.
  EXPECT_EQ(service.configure(&config, nullptr, nullptr, false), STATUS_WRONG_DEVICE_STATE);
  ASSERT_EQ(service.exitSafePartition(false), STATUS_OK);

  // Removing gives the public side the whole removable flash again.
  ASSERT_EQ(service.remove(nullptr, nullptr, false), STATUS_OK);
  // Starts as the opposite of the expected answer, so the check fails if isConfigured leaves it
  // unwritten.
  bool configured = true;
  EXPECT_EQ(service.isConfigured(configured), STATUS_OK);
  EXPECT_FALSE(configured);
  EXPECT_GT(volumeBytes(), 56 * MiB);
  // With no deposit left, the right password gives a wrong state, which differs from the
  // communication failure that a wrong password gives while a deposit exists.
  EXPECT_EQ(service.enterSafePartition(L"secret", false), STATUS_WRONG_DEVICE_STATE);

  // Set on the drive itself, without the service: in this mode a removal is a configuration error,
  // not a wrong state.
  m_kav->setKavConfiguration({.mode = 1, .flagByte5 = 1});
  EXPECT_EQ(service.remove(nullptr, nullptr, false), STATUS_CONFIGURATION_ERROR) << "CD & Secure";
}

TEST_F(KavDeposit, TheAsynchronousFormsCompleteOnceOnTheirOwnCopies) {
  CUFDImpl* device = pluggedInFolder("4.30");
  ASSERT_NE(device, nullptr);
  kav::CDepositImpl& service = deposit(*device);
  auto config = std::make_unique<CDepositConfigRemovable>(record(8 * MiB));
  // Without a callback there would be no way to report the end of the work, so both asynchronous
  // forms refuse a null one at once.
  EXPECT_EQ(service.configureAsync(config.get(), nullptr, nullptr, false), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(service.removeAsync(nullptr, nullptr, false), STATUS_WRONG_PARAMETERS);

  sdktest::RecordingCallback done;
  ASSERT_EQ(service.configureAsync(config.get(), nullptr, &done, false), STATUS_OK);
  config.reset();  // the caller's record may go at once
  const auto results = done.waitResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].error);
  // The callback runs on another thread than the caller's, so whatever it touches must be ready
  // for that.
  EXPECT_NE(results[0].threadId, GetCurrentThreadId());
  bool configured = false;
  EXPECT_EQ(service.isConfigured(configured), STATUS_OK);
  EXPECT_TRUE(configured);

  sdktest::RecordingCallback removed;
  // The removal starts only after waitResults has returned for the configuration, so the two
  // operations do not overlap.
  ASSERT_EQ(service.removeAsync(nullptr, &removed, false), STATUS_OK);
  ASSERT_EQ(removed.waitResults().size(), 1u);
  EXPECT_FALSE(removed.results()[0].error);
}

TEST_F(KavDeposit, TheHintTakesAtMost33BytesAndADepositOrForce) {
  CUFDImpl* device = pluggedInFolder("4.30");
  ASSERT_NE(device, nullptr);
  kav::CDepositImpl& service = deposit(*device);
  const std::wstring longest(33, L'h');
  // The unforced call has to come first, while the drive has no deposit. The same text is then
  // accepted with force, which shows that the length was not the reason.
  EXPECT_EQ(service.setHint(longest.c_str(), false), STATUS_WRONG_DEVICE_STATE) << "no deposit, no force";
  EXPECT_EQ(service.setHint(longest.c_str(), true), STATUS_OK);
  // One element beyond HINT_LEN leaves room for the terminating zero.
  WCHAR hint[kav::CDepositImpl::HINT_LEN + 1] = {};
  EXPECT_EQ(service.getHint(hint), STATUS_OK);
  EXPECT_EQ(std::wstring(hint), longest);
  EXPECT_EQ(service.setHint((longest + L"h").c_str(), true), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(service.setHint(nullptr, true), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(service.getHint(nullptr), STATUS_WRONG_PARAMETERS);
}

// The ANSI code page of a Japanese Windows: a character may take two bytes.
class KavDepositJapanese : public KavDeposit {
 protected:
  // Only the code page differs from a plain Windows XP SP2. It decides how many bytes a wide
  // character takes once the hint is converted.
  platform::OsProfile profile() const override {
    platform::OsProfile japanese = platform::OsProfile::windowsXP(2);
    japanese.ansiCodePage = 932;
    return japanese;
  }
};

TEST_F(KavDepositJapanese, TheHintIsCountedInTheBytesItIsStoredIn) {
  CUFDImpl* device = pluggedInFolder("4.30");
  ASSERT_NE(device, nullptr);
  kav::CDepositImpl& service = deposit(*device);
  // In code page 932 this character takes two bytes, so 16 of them make 32 and fit into 33, while
  // 17 make 34 and do not. Counting characters would wrongly accept 17.
  const std::wstring fits(16, L'\u65E5');  // 32 bytes
  EXPECT_EQ(service.setHint(fits.c_str(), true), STATUS_OK);
  WCHAR hint[kav::CDepositImpl::HINT_LEN + 1] = {};
  EXPECT_EQ(service.getHint(hint), STATUS_OK);
  EXPECT_EQ(std::wstring(hint), fits);
  EXPECT_EQ(service.setHint((fits + L"\u65E5").c_str(), true), STATUS_WRONG_PARAMETERS) << "34 bytes";
}

}  // namespace

namespace {

TEST_F(KavDeposit, InCdAndSecureModeTheDepositCommandsRunInTheTwinsSession) {
  CUFDImpl* device = pluggedInFolder("4.30");
  ASSERT_NE(device, nullptr);
  kav::CDepositImpl& service = deposit(*device);
  m_kav->setKavConfiguration({.mode = 1, .flagByte5 = 1});
  // The record asks for 512 bytes only, yet the deposit later measures more than 56 MiB: in this
  // mode the size does not come from the record.
  CDepositConfigRemovable config = record(512);
  m_kav->journal().clear();
  ASSERT_EQ(service.configure(&config, nullptr, nullptr, false), STATUS_OK);
  // Each deposit command inside a session that the twins command started.
  std::uint16_t last = 0;
  std::size_t inSession = 0;
  for (const sim::JournalEntry& entry : m_kav->journal().entries()) {
    if (entry.vendorCode == 0x041 || entry.vendorCode == 0x042) {
      // The vendor command just before must be 0x352, so one session does not serve two deposit
      // commands. Journal entries without a vendor code in between are ignored.
      EXPECT_EQ(last, 0x352) << std::hex << *entry.vendorCode;
      EXPECT_EQ(entry.completion, sim::Completion::Succeeded);
      ++inSession;
    }
    // Updated after the check, so that an entry is compared with its predecessor and not with
    // itself.
    if (entry.vendorCode) last = *entry.vendorCode;
  }
  EXPECT_EQ(inSession, 3u) << "configure, to the deposit, back to the public side";

  ASSERT_EQ(service.enterSafePartition(L"secret", false), STATUS_OK);
  EXPECT_GT(volumeBytes(), 56 * MiB) << "the deposit spans the removable flash";
  ASSERT_EQ(service.exitSafePartition(false), STATUS_OK);

  // From here the session cannot be established, so the right password fails with the session's
  // own status and the login state stays false.
  m_kav->setSessionKnobs({.refuseHostProof = true});
  EXPECT_EQ(service.enterSafePartition(L"secret", false), STATUS_SECURE_SESSION_FAILED);
  bool loggedIn = true;
  EXPECT_EQ(service.isLoggedIn(loggedIn), STATUS_OK);
  EXPECT_FALSE(loggedIn);
}

}  // namespace

namespace {

TEST_F(KavDeposit, SizesFollowTheGenerationAndStay64Bit) {
  CUFDImpl* device = pluggedInFolder("4.30");
  ASSERT_NE(device, nullptr);
  kav::CDepositImpl& service = deposit(*device);
  // A count is given as a base and a shift: 511 shifted by 1 is 1022 and valid. A shift of 32 is
  // as wide as the DWORD itself and has to be refused, not computed.
  const struct {
    DWORD count, shift;
    bool valid;
  } geometries[] = {{1022, 0, true}, {1023, 0, true}, {64 * 1023, 0, false}, {511, 1, true}, {1, 32, false}};
  for (const auto& g : geometries)
    EXPECT_EQ(service.isValidGeometry(g.count, g.shift), g.valid) << g.count << " << " << g.shift;

  ULONGLONG size = 0;
  EXPECT_EQ(service.getMaxDepositSize(size), STATUS_NOT_SUPPORTED) << "generation 4";
  ASSERT_EQ(service.getMinDepositSize(size), STATUS_OK);
  EXPECT_GT(size, 0u);
  EXPECT_EQ(size % MiB, 0u) << "whole units";

  CDeviceHandle handle(device, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(handle.openByType(PATH_DEFAULT, -1), INVALID_HANDLE_VALUE);
  DWORD units = 0, unit = 0;
  // The simulated flash holds 64 MiB, so 65 MiB is one unit too many.
  EXPECT_EQ(service.findDepositUnits(handle, 65 * MiB, units, unit), STATUS_WRONG_PARAMETERS) << "above the flash";
  ASSERT_EQ(service.findDepositUnits(handle, 16 * MiB, units, unit), STATUS_OK);
  // A unit is counted in sectors of 512 bytes: 2048 of them are 1 MiB, so 16 MiB needs at least 16
  // units.
  EXPECT_EQ(unit, 2048u);
  EXPECT_GE(units, 16u);
  // The drive now reports a unit of zero, by which no size can be divided. Both the unit search
  // and a whole configuration must stop with a status.
  m_kav->setDepositUnit(0);
  EXPECT_EQ(service.findDepositUnits(handle, 16 * MiB, units, unit), STATUS_COMMUNICATION_FAILURE);
  CDepositConfigRemovable config = record(16 * MiB);
  EXPECT_EQ(service.configure(&config, nullptr, nullptr, false), STATUS_COMMUNICATION_FAILURE) << "no division by 0";
}

TEST_F(KavDeposit, ADepositAbove4GiBKeepsItsSize) {
  sim::DriveDescription description = sdktest::kavWithFirmware("5.00");
  description.luns[0] = sim::LunDescription::removable(8ull * 1024 * MiB / 512);
  CUFDImpl* device = pluggedInFolder(description);
  ASSERT_NE(device, nullptr);
  kav::CDepositImpl& service = deposit(*device);
  ULONGLONG maximum = 0, valid = 0;
  ASSERT_EQ(service.getMaxDepositSize(maximum), STATUS_OK);
  // The maximum leaves one unit of 1 MiB to the public side: 8192 MiB of flash give 8191.
  EXPECT_EQ(maximum, 8ull * 1024 * MiB - MiB);
  // This is 4097 MiB. Cut to 32 bits it would become 1 MiB, itself a valid size, so a lost upper
  // half would pass as a success with a tiny deposit.
  const ULONGLONG wanted = 4ull * 1024 * MiB + MiB;
  ASSERT_EQ(service.getValidDepositSize(wanted, valid), STATUS_OK);
  EXPECT_EQ(valid, wanted);
  EXPECT_EQ(service.getValidDepositSize(maximum + MiB, valid), STATUS_WRONG_PARAMETERS) << "above the maximum";
  ASSERT_EQ(service.getMinDepositSize(valid), STATUS_OK);
  EXPECT_EQ(valid, MiB) << "the geometry's minimum";

  CDepositConfigRemovable config = record(wanted);
  ASSERT_EQ(service.configure(&config, nullptr, nullptr, false), STATUS_OK);
  ULONGLONG publicSize = 0, depositSize = 0;
  ASSERT_EQ(service.getDepositSizes(publicSize, depositSize), STATUS_OK);
  EXPECT_EQ(depositSize, wanted);
  // The two sides add up to the whole flash: 8192 MiB less 4097 leaves 4095.
  EXPECT_EQ(publicSize, 8ull * 1024 * MiB - wanted);
}

}  // namespace
