// The older family's twin service on plugged KAV drives (Windows XP SP2,
// administrator, a polling process): pairing PCs and opening the deposit
// with their twin ids, the PC id's wire form, the switch between the CD
// with deposit and the CD with removable, and the queries and reconnects.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "KavAreaFixture.h"
#include "UtilsFixture.h"
#include "commands/KAVTwinCommands.h"
#include "kav/TwinImpl.h"
#include "traits/DriveHandle.h"
#include "transport/PrivateExec.h"
#include "traits/VendorDeviceTraitsKAV.h"

namespace {

using namespace vorn;
namespace fs = std::filesystem;

using sdktest::MiB;
using PcId = std::array<BYTE, PC_ID_SIZE>;
using TwinId = std::array<BYTE, kav::CTwinImpl::TWIN_ID_SIZE>;

// Vendor command codes that the tests count in the simulated drive's journal, to tell what was
// sent from what the service settled by itself.
constexpr WORD kSetUserPassword = 0x300, kGetTwinId = 0x303, kVerifyTwinId = 0x304, kTwins = 0x352;

class KavTwin : public sdktest::KavAreaTest {
 protected:
  // The recorded device is destroyed before the base takes its fixture apart; left to the
  // destructor, it would outlive that teardown.
  void TearDown() override {
    m_recorded.reset();
    KavAreaTest::TearDown();
  }
  // A drive of `firmware` that the SDK does not identify (the validator
  // refuses firmware "1..."): its device object made on a record of its
  // volumes, as a caller would, and owned by the test.
  CUFDImpl* recorded(const char* firmware) {
    // Both units are backed by files in the test's folder, which lets fsck and cmp read them from
    // outside. A second call replaces the drive and the device, and the pointer from the first
    // call is then dead.
    sim::DriveDescription description = sdktest::kavWithFirmware(firmware);
    description.luns[0].file = m_folder / "lun0.img";
    description.luns[1].file = m_folder / "cd.img";
    m_kav = std::make_unique<sim::Drive>(description);
    m_plug = plug(*m_kav);
    settle();
    CDeviceParams record;
    record.setSerialNumber(L"KAV0000000000001");
    record.setVendorID(description.identity.usbVendorId);
    record.setProductID(description.identity.usbProductId);
    // One bit for each drive letter, counted from A: letters E and F give 0x10 | 0x20 = 0x30.
    record.setDriveLetters(DWORD{1} << (m_plug->letter(0) - L'A') | DWORD{1} << (m_plug->letter(1) - L'A'));
    record.setInterfaceTypes(INTERFACE_REMOVABLE | INTERFACE_CDROM);
    const std::wstring volume = std::wstring(L"\\\\.\\") + m_plug->letter(0) + L":";
    record.setPath(volume.c_str(), PATH_DEFAULT);
    record.setPath(volume.c_str(), PATH_REMOVABLE);
    record.setConnectionStatus(STATUS_OK);
    record.setFirmwareVersion(sdktest::versionOf(firmware));
    record.setTraits(&m_traits);
    m_recorded = std::make_unique<CUFDImpl>(record);
    // Asked first, so that a service the device already has under this name is kept and not
    // registered twice.
    if (!m_recorded->queryService("Cookie API"))
      m_recorded->registerService(CCookieImpl("Cookie API", 0, L"__KAV_SDK_COOKIE_IMPL_LOCK__"));
    // Set-up commands are dropped here, so counts start with what the test itself does.
    m_kav->journal().clear();
    return m_recorded.get();
  }
  // The drive of `firmware`, identified by the SDK unless it cannot be.
  CUFDImpl* drive(const char* firmware) {
    return std::string(firmware).starts_with("1") ? recorded(firmware) : pluggedInFolder(firmware);
  }

  static kav::CTwinImpl& twin(CUFDImpl& device) {
    // The lookup goes by name and yields a general service; the cast checks that the object under
    // that name is the KAV class.
    auto* service = dynamic_cast<kav::CTwinImpl*>(device.queryService(kav::CTwinImpl::NAME));
    EXPECT_NE(service, nullptr);
    return *service;
  }
  // A deposit of 16 MiB with the password "secret", a file on each side,
  // the public side showing.
  void makeDeposit(CUFDImpl& device) {
    // Both files are written through the same root path, the second after the switch to the
    // deposit. Which of them can be read later tells which side is showing.
    CDepositConfigRemovable config = record(16 * MiB);
    ASSERT_EQ(deposit(device).configure(&config, nullptr, nullptr, false), STATUS_OK);
    ASSERT_EQ(utilstest::writeFile(root() + L"PUBLIC.TXT", "public"), 0u);
    ASSERT_EQ(deposit(device).enterSafePartition(L"secret", false), STATUS_OK);
    ASSERT_EQ(utilstest::writeFile(root() + L"SECRET.TXT", "secret"), 0u);
    ASSERT_EQ(deposit(device).exitSafePartition(false), STATUS_OK);
    // Entering and leaving the deposit may raise notices; they are discarded so that a test sees
    // those of its own steps.
    forgetUpdates();
  }
  bool onDeposit() const { return utilstest::readFile(root() + L"SECRET.TXT") == "secret"; }
  bool onPublic() const { return utilstest::readFile(root() + L"PUBLIC.TXT") == "public"; }

  // The recorded device's record is given a pointer to this object. It is declared before
  // m_recorded because members are destroyed in reverse order, so the device goes first.
  CVendorDeviceTraitsKAV m_traits;
  std::unique_ptr<CUFDImpl> m_recorded;
  PcId pc{0x51, 0x35, 0x00, 0x05, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
};

// Runs the same test on a drive the SDK identifies (4.30) and on one made from a record (1.11),
// since drive() chooses between them by the leading 1.
class KavTwinByFirmware : public KavTwin, public testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Firmware, KavTwinByFirmware, testing::Values("4.30", "1.11"));

TEST_P(KavTwinByFirmware, APairedPcOpensTheDepositWithItsTwinId) {
  CUFDImpl* device = drive(GetParam());
  // Must be read after drive(), which fills m_recorded for firmware that the SDK does not
  // identify.
  const bool announced = !m_recorded;  // notices reach the drives the SDK identified
  ASSERT_NE(device, nullptr);
  kav::CTwinImpl& service = twin(*device);
  makeDeposit(*device);
  TwinId id{};
  ASSERT_EQ(service.pair(L"secret", pc.data(), id.data()), STATUS_OK);
  const std::vector<sim::KavTwin> paired = m_kav->firmwareState().kavTwins;
  ASSERT_EQ(paired.size(), 1u);
  EXPECT_TRUE(std::equal(id.begin(), id.end(), paired[0].id.begin())) << "the drive's twin id";
  EXPECT_EQ(commands(kTwins), 1u) << "both commands in one twins session";

  ASSERT_EQ(service.enterWithTwin(pc.data(), id.data()), STATUS_OK);
  EXPECT_TRUE(onDeposit());
  if (announced) EXPECT_EQ(nextUpdates(), std::vector<LPARAM>{UFD_UPDATE_SECURE_AREA_OPENED});
  // Emptied so that the count below covers the repeated call alone: entering a side that already
  // shows succeeds without asking the drive to verify the id.
  m_kav->journal().clear();
  EXPECT_EQ(service.enterWithTwin(pc.data(), id.data()), STATUS_OK);
  EXPECT_EQ(commands(kVerifyTwinId) + commands(kTwins), 0u) << "on the deposit side already";

  ASSERT_EQ(service.exitTwin(), STATUS_OK);
  EXPECT_TRUE(onPublic());
  if (announced) EXPECT_EQ(nextUpdates(), std::vector<LPARAM>{UFD_UPDATE_SECURE_AREA_CLOSED});
  m_kav->journal().clear();
  EXPECT_EQ(service.exitTwin(), STATUS_OK);
  EXPECT_EQ(commands(kVerifyTwinId), 0u) << "on the public side already";

  TwinId wrong = id;
  // A single changed bit is enough for a refusal, and the public side must still be showing
  // afterwards.
  wrong[5] ^= 1;
  EXPECT_EQ(service.enterWithTwin(pc.data(), wrong.data()), STATUS_COMMUNICATION_FAILURE);
  EXPECT_TRUE(onPublic());
  TwinId other{};
  EXPECT_EQ(service.pair(L"wrong", pc.data(), other.data()), STATUS_COMMUNICATION_FAILURE);
  EXPECT_TRUE(onPublic());
}

TEST_F(KavTwin, EachPcHasItsOwnTwinId) {
  CUFDImpl* device = pluggedInFolder("4.30");
  ASSERT_NE(device, nullptr);
  kav::CTwinImpl& service = twin(*device);
  makeDeposit(*device);
  PcId second = pc;
  // The two PC ids differ in just their top bit, so distinct twin ids show that this bit counts
  // too.
  second[0] ^= 0x80;
  TwinId first{}, secondId{};
  ASSERT_EQ(service.pair(L"secret", pc.data(), first.data()), STATUS_OK);
  ASSERT_EQ(service.pair(L"secret", second.data(), secondId.data()), STATUS_OK);
  EXPECT_NE(first, secondId);
  DWORD paired = 0, most = 0;
  ASSERT_EQ(service.getTwinConfiguration(paired, most), STATUS_OK);
  EXPECT_EQ(paired, 2u);
  EXPECT_EQ(most, 8u);

  // A valid id presented with the other PC's id is refused: the drive checks the two as a pair.
  EXPECT_EQ(service.enterWithTwin(second.data(), first.data()), STATUS_COMMUNICATION_FAILURE) << "another PC's id";
  ASSERT_EQ(service.enterWithTwin(second.data(), secondId.data()), STATUS_OK);
  EXPECT_TRUE(onDeposit());
  ASSERT_EQ(service.exitTwin(), STATUS_OK);

  // Pairing a known PC again replaces its entry. The count stays at 2 of 8 and the earlier id
  // stops working, so a caller must store the new one.
  TwinId again{};
  ASSERT_EQ(service.pair(L"secret", pc.data(), again.data()), STATUS_OK);
  EXPECT_NE(again, first) << "a PC paired again gets a new id";
  EXPECT_EQ(service.enterWithTwin(pc.data(), first.data()), STATUS_COMMUNICATION_FAILURE);
  ASSERT_EQ(service.getTwinConfiguration(paired, most), STATUS_OK);
  EXPECT_EQ(paired, 2u);
}

TEST_F(KavTwin, RefusalsComeBeforeTheDrive) {
  CUFDImpl* device = pluggedInFolder("4.30");
  ASSERT_NE(device, nullptr);
  kav::CTwinImpl& service = twin(*device);
  TwinId id{};
  EXPECT_EQ(service.enterWithTwin(pc.data(), id.data()), STATUS_WRONG_DEVICE_STATE) << "no deposit";
  EXPECT_EQ(service.exitTwin(), STATUS_WRONG_DEVICE_STATE);
  // Cleared so that the zero counts below speak for the three refused calls: an overlong password
  // and null arguments are caught before a command goes out.
  m_kav->journal().clear();
  EXPECT_EQ(service.pair(L"a password far too long for it", pc.data(), id.data()), STATUS_STRING_CONVERSION_ERROR);
  EXPECT_EQ(service.pair(nullptr, pc.data(), id.data()), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(service.enterWithTwin(nullptr, id.data()), STATUS_WRONG_PARAMETERS);
  EXPECT_TRUE(commands(kSetUserPassword) == 0 && commands(kTwins) == 0) << "no command";
  // Here the arguments are good, so the failure comes from the drive. The sequence stops there and
  // the twin id is not requested.
  EXPECT_EQ(service.pair(L"secret", pc.data(), id.data()), STATUS_COMMUNICATION_FAILURE) << "the drive has no deposit";
  EXPECT_TRUE(commands(kGetTwinId) == 0);

  makeDeposit(*device);
  ASSERT_EQ(service.pair(L"secret", pc.data(), id.data()), STATUS_OK);
  CDriveHandle handle(*device);
  // Sends the id command directly, without the session that pair() opens around it. The deposit
  // exists and the PC is paired by now, so the missing session is what makes it fail.
  CKAVGetTwinIdCommand plain;
  EXPECT_FALSE(ExecutePrivateCommand(handle, plain)) << "the drive answers the id in its twins session only";
}

TEST_F(KavTwin, ThePcIdTakesSevenBitsAByte) {
  CUFDImpl* device = pluggedInFolder("4.30");
  ASSERT_NE(device, nullptr);
  using Expanded = std::array<BYTE, EXPANDED_PC_ID_SIZE>;
  // Each input isolates one rule: 0x80 stays in the first output bit, 0x01 crosses into the next
  // byte, and all ones show that the low bit of each output byte stays 0, giving 0xFE.
  PcId high{}, low{}, ones{};
  high[0] = 0x80;
  low[0] = 0x01;
  ones.fill(0xFF);
  Expanded highOut{}, lowOut{}, onesOut{};
  highOut[0] = 0x80;
  lowOut[1] = 0x80;  // bit 7 of the PC id is the first bit of output byte 1
  onesOut.fill(0xFE);
  const struct {
    const char* what;
    PcId in;
    Expanded out;
  } cases[] = {{"zeros", PcId{}, Expanded{}}, {"0x80", high, highOut}, {"0x01", low, lowOut}, {"0xFF", ones, onesOut}};
  for (const auto& c : cases) {
    Expanded out;
    // A filler that differs from each expected byte, so an output byte left unwritten fails the
    // comparison, even for the all-zero id.
    out.fill(0x5A);
    ASSERT_EQ(twin(*device).expandPCID(c.in.data(), out.data()), STATUS_OK) << c.what;
    EXPECT_EQ(out, c.out) << c.what;
  }
  Expanded out{};
  EXPECT_EQ(twin(*device).expandPCID(nullptr, out.data()), STATUS_WRONG_PARAMETERS);
}

// Each parameter pairs a firmware with the status that the gated query must give on it.
class KavTwinNoAccessDelay : public KavTwin, public testing::WithParamInterface<std::pair<const char*, STATUS>> {};

INSTANTIATE_TEST_SUITE_P(Generation, KavTwinNoAccessDelay,
                         testing::Values(std::pair{"4.30", STATUS_NOT_SUPPORTED}, std::pair{"5.00", STATUS_OK}));

TEST_P(KavTwinNoAccessDelay, IsAskedAtGenerationFiveOnly) {
  const auto [firmware, status] = GetParam();
  CUFDImpl* device = pluggedInFolder(firmware);
  ASSERT_NE(device, nullptr);
  m_kav->setKavNextNoaDelay(1234);
  m_kav->journal().clear();
  DWORD delay = 0;
  EXPECT_EQ(twin(*device).getNextNoaDelayGated(delay), status);
  // On a refusal the output keeps its starting value of 0, and the next check shows that the
  // command was not sent.
  EXPECT_EQ(delay, status == STATUS_OK ? 1234u : 0u);
  EXPECT_EQ(commands(0x422), status == STATUS_OK ? 1u : 0u);
  // The ungated query has no generation check and answers on both firmwares. The result tells most
  // on 4.30, where delay is still 0 before this call.
  EXPECT_EQ(twin(*device).getNextNoaDelay(delay), STATUS_OK);
  EXPECT_EQ(delay, 1234u);
}

TEST_F(KavTwin, WithPrivilegeSTheReconnectAfterAnEjectOnlyReports) {
  CUFDImpl* device = pluggedInFolder("4.30");
  ASSERT_NE(device, nullptr);
  sdktest::RecordingCallback done;
  ASSERT_EQ(twin(*device).reconnectAfterEject(&done), STATUS_OK);
  // The call returns before the outcome is known, so the test waits. The completion arrives on
  // another thread, as the thread id check below confirms.
  const std::vector<sdktest::RecordingCallback::Result> results = done.waitResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].error);
  EXPECT_EQ(results[0].status, STATUS_OK);
  EXPECT_NE(results[0].threadId, GetCurrentThreadId());
  // The callback is optional here, unlike in configureSecureAsync, which refuses null.
  EXPECT_EQ(twin(*device).reconnectAfterEject(nullptr), STATUS_OK);
}

// The CD area's bytes, to compare with cmp.
class KavTwinModes : public KavTwin {
 protected:
  // A failed ASSERT in SetUp makes the framework skip the test body, so the tests can use device
  // without checking it again.
  void SetUp() override {
    KavTwin::SetUp();
    device = pluggedInFolder("4.30");
    ASSERT_NE(device, nullptr);
    m_kav->setKavConfiguration({.flagByte6 = 1});
    std::vector<std::uint8_t> image(64 * 1024);
    // A pattern that repeats after 256 bytes: 1, 8, 15 and so on, wrapping from 253 to 4 at i =
    // 37. Shifted or blanked data therefore does not match.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 1);
    ASSERT_TRUE(m_kav->writeLun(1, 0, image));
    // The reference copy is taken after the pattern is written and before any switch, so it holds
    // what the CD must still contain at the end.
    fs::copy_file(m_folder / "cd.img", m_folder / "cd.before", fs::copy_options::overwrite_existing);
    forgetUpdates();
  }
  // Read from the simulated firmware and not through the service, so a switch is judged by the
  // drive's own state.
  DWORD mode() const { return m_kav->firmwareState().kavConfiguration.mode; }
  void expectCdKept() const {
    // cmp exits with 0 for identical files; otherwise its output, shown with the failure, says
    // where they first differ.
    const disktest::ToolRun compared =
        disktest::run("cmp " + apptest::quoted(m_folder / "cd.img") + " " + apptest::quoted(m_folder / "cd.before"));
    EXPECT_EQ(compared.status, 0) << compared.output;
  }
  // Each match adds 1. The recorder is cleared afterwards, so the next call counts anew and one
  // switch can be told from the next.
  std::size_t updates() {
    std::size_t n = 0;
    for (const Message& message : afterEvents()) n += message.message == WM_UFD_UPDATED;
    recorder().clear();
    return n;
  }

  CUFDImpl* device = nullptr;
};

TEST_F(KavTwinModes, TheDriveSwitchesBetweenTheCdWithDepositAndWithRemovable) {
  kav::CTwinImpl& service = twin(*device);
  sdktest::RecordingCallback toSecure;
  ASSERT_EQ(service.configureSecure(true, false, &toSecure), STATUS_OK);
  // No wait is needed: the synchronous form has called the callback by the time it returns.
  ASSERT_EQ(toSecure.results().size(), 1u);
  EXPECT_FALSE(toSecure.results()[0].error);
  EXPECT_EQ(mode(), kav::CTwinImpl::MODE_CD_AND_DEPOSIT);
  EXPECT_EQ(updates(), 1u);
  expectCdKept();

  sdktest::RecordingCallback again;
  // Asking for the current mode is no error, but it has a status of its own. A caller that
  // compares with STATUS_OK alone would take it for a failure; the callback still reports it with
  // the error flag off.
  EXPECT_EQ(service.configureSecure(true, false, &again), STATUS_OK_ALREADY_IN_STATE);
  ASSERT_EQ(again.results().size(), 1u);
  EXPECT_FALSE(again.results()[0].error);
  EXPECT_EQ(again.results()[0].status, STATUS_OK_ALREADY_IN_STATE);

  ASSERT_EQ(service.configureSecure(false, false, nullptr), STATUS_OK);
  EXPECT_EQ(mode(), kav::CTwinImpl::MODE_CD);
  EXPECT_EQ(m_kav->firmwareState().kavLayout.depositSectors, 0u) << "the deposit is removed";
  EXPECT_EQ(updates(), 1u);
  expectCdKept();
}

TEST_F(KavTwinModes, ADirectCallFormatsTheRemovableSide) {
  kav::CTwinImpl& service = twin(*device);
  ASSERT_EQ(service.configureSecure(true, false, nullptr), STATUS_OK);
  // Formatting goes through because no callback is passed. The same request with a callback ends
  // in STATUS_FORMAT_FAILURE, as ARefusedSwitchChangesNothing shows.
  ASSERT_EQ(service.configureSecure(false, true, nullptr), STATUS_OK);
  EXPECT_EQ(mode(), kav::CTwinImpl::MODE_CD);
  const disktest::ToolRun checked = fsck(m_folder / "lun0.img");
  EXPECT_EQ(checked.status, 0) << checked.output;
  // fsck checks the image from outside; this write shows that Windows can also use the new file
  // system.
  EXPECT_EQ(utilstest::writeFile(root() + L"NEW.TXT", "new"), 0u);
  expectCdKept();
}

TEST_F(KavTwinModes, TheDepositIsNotRemovedWhileItShows) {
  kav::CTwinImpl& service = twin(*device);
  ASSERT_EQ(service.configureSecure(true, false, nullptr), STATUS_OK);
  CDepositConfigRemovable config = record(512);  // in this mode the deposit spans the removable flash
  ASSERT_EQ(deposit(*device).configure(&config, nullptr, nullptr, false), STATUS_OK);
  // Leaves the deposit side showing on purpose, the one condition that must make the removal below
  // fail.
  ASSERT_EQ(deposit(*device).enterSafePartition(L"secret", false), STATUS_OK);
  m_kav->journal().clear();
  EXPECT_EQ(twin(*device).configureSecure(false, false, nullptr), STATUS_WRONG_DEVICE_STATE);
  EXPECT_TRUE(commands(0x361) == 0);
  EXPECT_EQ(mode(), kav::CTwinImpl::MODE_CD_AND_DEPOSIT);
}

TEST_F(KavTwinModes, ARefusedSwitchChangesNothing) {
  kav::CTwinImpl& service = twin(*device);
  ASSERT_EQ(service.configureSecure(true, false, nullptr), STATUS_OK);
  m_kav->journal().clear();
  sdktest::RecordingCallback formatted;
  // Formatting together with a callback is refused. The callback is still told once, with its
  // error flag set, and the journal shows that neither of the two commands checked below was sent.
  EXPECT_EQ(service.configureSecure(false, true, &formatted), STATUS_FORMAT_FAILURE);
  ASSERT_EQ(formatted.results().size(), 1u);
  EXPECT_TRUE(formatted.results()[0].error);
  EXPECT_EQ(mode(), kav::CTwinImpl::MODE_CD_AND_DEPOSIT) << "the mode as it was";
  EXPECT_TRUE(commands(0x361) == 0 && commands(0x041) == 0);
  EXPECT_EQ(service.configureSecureAsync(false, false, nullptr), STATUS_WRONG_PARAMETERS);

  m_kav->setWriteProtected(0, true);
  EXPECT_EQ(service.configureSecure(false, false, nullptr), STATUS_DEVICE_WRITE_PROTECTED);
  // Lifted again so that the next refusal can come from the mode alone.
  m_kav->setWriteProtected(0, false);
  // The configuration is copied and put back whole with a changed mode, so its other fields keep
  // their values. From mode 3 the switch is refused.
  sim::KavConfiguration removable = m_kav->firmwareState().kavConfiguration;
  removable.mode = 3;
  m_kav->setKavConfiguration(removable);
  EXPECT_EQ(service.configureSecure(true, false, nullptr), STATUS_WRONG_DEVICE_STATE);
  // The journal was last cleared near the top of the test, so this covers all the refusals in it.
  EXPECT_TRUE(commands(0x361) == 0);
}

TEST_F(KavTwinModes, TheAsynchronousSwitchEndsOnItsThread) {
  sdktest::RecordingCallback done;
  ASSERT_EQ(twin(*device).configureSecureAsync(true, false, &done), STATUS_OK);
  // STATUS_OK from the call means no more than that the switch has started. The mode may be read
  // only after this wait, or the test would race the worker thread.
  const std::vector<sdktest::RecordingCallback::Result> results = done.waitResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].error);
  EXPECT_NE(results[0].threadId, GetCurrentThreadId());
  EXPECT_EQ(mode(), kav::CTwinImpl::MODE_CD_AND_DEPOSIT);
}

}  // namespace
