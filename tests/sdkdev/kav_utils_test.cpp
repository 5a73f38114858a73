// The older family's utilities and configuration services on a plugged KAV
// drive (Windows XP SP2, administrator): write protection by firmware,
// formatting, device information, hardware and configuration flags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KavUtilsFixture.h"
#include "core/StringCrc.h"
#include "kav/ConfigImpl.h"
#include "kav/UtilsImpl.h"
#include "platform/WindowHostProcess.h"
#include "win/Files.h"
#include "win/IoControl.h"

namespace {

using namespace vorn;
using Message = sdktest::WindowRecorder::Message;

class KavUtils : public kavtest::KavUtilsFixture {};

// The notices of types 7 and 8 that `window` of another process received:
// their types in order, each checked for the serial's checksum.
std::vector<int> protectionNotices(platform::WindowHostProcess& process, HWND window, const std::string& serial) {
  UINT cleared = 0, set = 0;
  process.run([&] {
    cleared = RegisterWindowMessageW(L"SDK_SenderName_7");
    set = RegisterWindowMessageW(L"SDK_SenderName_8");
  });
  // The narrow serial is widened character by character, which is right only while it is plain
  // ASCII. The checksum is then cast to WPARAM so that it compares with the received parameter
  // without a change of width.
  const auto crc = static_cast<WPARAM>(CalcStringCrc(std::wstring(serial.begin(), serial.end()).c_str()));
  std::vector<int> types;
  for (const auto& received : process.received(window)) {
    // Windows can receive messages that have nothing to do with protection, so other ids are
    // passed over before the checksum is looked at.
    if (received.message != cleared && received.message != set) continue;
    types.push_back(received.message == set ? 8 : 7);
    EXPECT_EQ(received.wParam, crc);
  }
  return types;
}

class KavProtectionWithLock : public KavUtils, public testing::WithParamInterface<const char*> {};

// Runs the whole cycle of set, set again and clear on a freshly formatted drive. The files show
// what the file system lets through, and the second process shows which of the three calls were
// announced.
TEST_P(KavProtectionWithLock, HoldsClearsAndTellsTheOtherProcesses) {
  CUFDImpl* device = plugged(GetParam());
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(format(*device), STATUS_OK);
  // Written while the drive is still writable, so that reading it back later proves that
  // protection refuses writes but not reads.
  ASSERT_EQ(utilstest::writeFile(root() + L"OLD.TXT", "old"), 0u);
  // The other process and its window have to exist before the first protection call, because a
  // broadcast reaches only windows that are there when it is sent.
  platform::WindowHostProcess other(0x7200);
  const HWND window = other.createWindow({});
  ASSERT_NE(window, nullptr);

  sdktest::RecordingCallback done;
  ASSERT_EQ(utils(*device).configureWriteProtection(true, &done, true), STATUS_OK);
  // This waits, since with firmware 4.20 the result comes only once the reconnect has ended. The
  // repeated call further down reads its results without waiting: it finds the state already set
  // and has to report before it returns.
  const std::vector<sdktest::RecordingCallback::Result> results = done.waitResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].error);
  drain();
  // Looked up again once the pending events are handled, so that nothing below relies on a pointer
  // taken before the reconnect of the 4.20 case.
  device = deviceOf(*m_kav);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(utilstest::writeFile(root() + L"NEW.TXT", "new"), static_cast<DWORD>(ERROR_WRITE_PROTECT));
  EXPECT_EQ(utilstest::readFile(root() + L"OLD.TXT"), "old");

  sdktest::RecordingCallback again;
  EXPECT_EQ(utils(*device).configureWriteProtection(true, &again, true), STATUS_OK_ALREADY_IN_STATE);
  ASSERT_EQ(again.results().size(), 1u);
  EXPECT_EQ(again.results()[0].status, STATUS_OK_ALREADY_IN_STATE);

  ASSERT_EQ(utils(*device).configureWriteProtection(false, nullptr, true), STATUS_OK);
  drain();
  EXPECT_EQ(utilstest::writeFile(root() + L"NEW.TXT", "new"), 0u);
  // Set, then cleared; nothing for the call that found it set.
  EXPECT_EQ(protectionNotices(other, window, m_kav->identity().serial), (std::vector<int>{8, 7}));
}

INSTANTIATE_TEST_SUITE_P(Firmwares, KavProtectionWithLock, testing::Values("4.20", "4.30"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // The character after the dot picks the name: "4.20" has '2' at index 2
                           // and becomes ByReconnect, while "4.30" has '3' and becomes AtOnce.
                           // Another firmware in the list would need a name of its own here, as
                           // test names must be unique.
                           return info.param[2] == '2' ? "ByReconnect" : "AtOnce";
                         });

TEST_F(KavUtils, AReconnectAlreadyRegisteredEndsTheProtectionWithOneError) {
  CUFDImpl* device = plugged("4.20");
  ASSERT_NE(device, nullptr);
  const std::wstring serial = device->getSerial();
  // Occupies the drive's serial in the register of reconnects, so that the one which firmware 4.20
  // needs for its protection finds the key taken.
  sdktest::StepReconnect pending(*device, 0, nullptr, {}, [] { return true; });
  sdktest::reconnects().insert(serial, &pending);
  sdktest::RecordingCallback done;
  EXPECT_EQ(utils(*device).configureWriteProtection(true, &done, false), STATUS_ERROR);
  // The register was given the address of a local object, so the entry is removed before the first
  // ASSERT, which could leave the test early and let the pointer outlive the object.
  sdktest::reconnects().remove(serial);
  // Read without waiting: the single error has to be there when the call returns, together with
  // the STATUS_ERROR it returned.
  const std::vector<sdktest::RecordingCallback::Result> results = done.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].error);
}

// On this system a refused disk update stops the pulse before command 0x043 goes out. The second
// half lifts the failure on the same device and expects exactly one command, which shows that the
// refusal left nothing behind.
TEST_F(KavUtils, APulseWhoseUpdateFailsIsNotSent) {
  CUFDImpl* device = plugged("4.30");
  ASSERT_NE(device, nullptr);
  failDiskUpdates(ERROR_INVALID_FUNCTION);
  // Emptied so that the counts below begin at zero and leave out what was sent while the drive was
  // being connected.
  m_kav->journal().clear();
  EXPECT_FALSE(utils(*device).pulse());
  EXPECT_EQ(commands(0x043), 0u);
  failDiskUpdates(ERROR_SUCCESS);
  EXPECT_TRUE(utils(*device).pulse());
  EXPECT_EQ(commands(0x043), 1u);
}

TEST_F(KavUtils, FormatWithAndWithoutLockAgreesWithTheTools) {
  CUFDImpl* device = plugged("4.30");
  ASSERT_NE(device, nullptr);
  for (const bool lock : {false, true}) {
    SCOPED_TRACE(lock);
    // Each turn has its own label, so the second format cannot pass on the label that the first
    // one left on the disk.
    const char* label = lock ? "LOCKED" : "SHARED";
    ASSERT_EQ(format(*device, label, lock), STATUS_OK);
    ULARGE_INTEGER free{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(root().c_str(), &free, nullptr, nullptr));

    const disktest::ToolRun checked = fsck();
    EXPECT_EQ(checked.status, 0) << checked.output;
    const disktest::ToolRun listed = mdir();
    EXPECT_NE(listed.output.find(label), std::string::npos) << listed.output;
    // The free space that Windows reports is compared with what the tool reads from the image, so
    // a wrong free count on either side shows even if the volume passes the check.
    EXPECT_EQ(mdirFreeBytes(listed.output), static_cast<long long>(free.QuadPart)) << listed.output;
  }
}

// A unit that is still becoming ready makes the format fail with a wrong state, whereas a pending
// unit attention is got over. The unit is made ready again first, so that the attention is the
// only condition left for the second format.
TEST_F(KavUtils, AFormatNeedsAReadyUnitOrAUnitAttention) {
  CUFDImpl* device = plugged("4.30");
  ASSERT_NE(device, nullptr);
  m_kav->setNotReady(0, sim::sense::becomingReady());
  EXPECT_EQ(format(*device), STATUS_WRONG_DEVICE_STATE);
  m_kav->setReady(0);
  m_kav->raiseUnitAttention(0);
  EXPECT_EQ(format(*device), STATUS_OK);
  EXPECT_EQ(fsck().status, 0);
}

TEST_F(KavUtils, OtherMakersDrivesFormatThroughTheirDeviceNode) {
  CUFDImpl* device = plugged(sim::DriveDescription::other());
  ASSERT_NE(device, nullptr);
  auto& other = utils<any::CUtilsImpl>(*device);
  // Starts as true so that the check for false proves that the call clears its output even though
  // it answers that it is not supported.
  bool isProtected = true;
  EXPECT_EQ(other.isWriteProtected(isProtected), STATUS_NOT_SUPPORTED);
  EXPECT_FALSE(isProtected);
  CKAVDeviceInfo info;
  DWORD hw = 0;
  EXPECT_EQ(other.getDeviceInfoGated(info), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(other.getHwConfigGated(hw), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(other.unsupported(0, 0, 0, 0), STATUS_NOT_SUPPORTED);
  EXPECT_FALSE(other.reconnect(true, false, nullptr));

  CFormatConfigFat config;
  config.setVolumeLabel("GENERIC");
  EXPECT_EQ(other.format(config, nullptr, false), STATUS_OK);
  drain();
  // Disabled and enabled: the drive left and came back as one update.
  const std::vector<Message> messages = recorder().flush();
  ASSERT_FALSE(messages.empty());
  for (const Message& message : messages) EXPECT_NE(message.message, WM_UFD_DISCONNECTED);
  const disktest::ToolRun checked = fsck();
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_NE(mdir().output.find("GENERIC"), std::string::npos);
}

TEST_F(KavUtils, WriteProtectionHoldsAtOnceFrom43) {
  CUFDImpl* device = plugged("4.30");
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(format(*device), STATUS_OK);
  ASSERT_EQ(utilstest::writeFile(root() + L"OLD.TXT", "old"), 0u);
  sdktest::RecordingCallback done;
  ASSERT_EQ(utils(*device).configureWriteProtection(true, &done, false), STATUS_OK);
  ASSERT_EQ(done.results().size(), 1u);
  EXPECT_FALSE(done.results()[0].error);
  EXPECT_EQ(done.results()[0].status, STATUS_OK);
  // Starts as false, so only an answer written by the call can make the check below pass.
  bool isProtected = false;
  EXPECT_EQ(utils(*device).isWriteProtected(isProtected), STATUS_OK);
  EXPECT_TRUE(isProtected);
  EXPECT_EQ(utilstest::writeFile(root() + L"NEW.TXT", "new"), static_cast<DWORD>(ERROR_WRITE_PROTECT));
  EXPECT_EQ(utilstest::readFile(root() + L"OLD.TXT"), "old");
  // No detach-attach from 4.3.
  EXPECT_EQ(commands(0x048), 0u);

  sdktest::RecordingCallback again;
  EXPECT_EQ(utils(*device).configureWriteProtection(true, &again, false), STATUS_OK_ALREADY_IN_STATE);
  ASSERT_EQ(again.results().size(), 1u);
  EXPECT_EQ(again.results()[0].status, STATUS_OK_ALREADY_IN_STATE);

  ASSERT_EQ(utils(*device).configureWriteProtection(false, nullptr, false), STATUS_OK);
  EXPECT_EQ(utilstest::writeFile(root() + L"NEW.TXT", "new"), 0u);
}

TEST_F(KavUtils, Below43TheDriveIsReconnectedForTheProtection) {
  CUFDImpl* device = plugged("4.20");
  ASSERT_NE(device, nullptr);
  sdktest::RecordingCallback done;
  EXPECT_EQ(utils(*device).configureWriteProtection(true, &done, false), STATUS_OK);
  const std::vector<sdktest::RecordingCallback::Result> results = done.waitResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].error);
  EXPECT_EQ(commands(0x048), 1u);
  drain();
  // The reconnect, then the protection notice.
  const std::vector<Message> messages = recorder().flush();
  // The size is asserted, not just expected, because the next lines index both messages.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].lParam, UFD_UPDATE_RECONNECTED);
  EXPECT_EQ(messages[1].lParam, UFD_UPDATE_WRITE_PROTECTION_ON);
  device = deviceOf(*m_kav);
  ASSERT_NE(device, nullptr);
  bool isProtected = false;
  EXPECT_EQ(utils(*device).isWriteProtected(isProtected), STATUS_OK);
  EXPECT_TRUE(isProtected);
  // Asks the simulated drive itself, so the test does not rest on the library's own answer alone.
  EXPECT_TRUE(m_kav->lunStatus(0).writeProtected);
}

TEST_F(KavUtils, OldFirmwareHasNoWriteProtection) {
  CUFDImpl* device = plugged("2.99");
  ASSERT_NE(device, nullptr);
  sdktest::RecordingCallback done;
  EXPECT_EQ(utils(*device).configureWriteProtection(true, &done, false), STATUS_NOT_SUPPORTED);
  ASSERT_EQ(done.results().size(), 1u);
  EXPECT_TRUE(done.results()[0].error);
  EXPECT_EQ(done.results()[0].status, STATUS_NOT_SUPPORTED);
  bool isProtected = true;
  EXPECT_EQ(utils(*device).isWriteProtected(isProtected), STATUS_NOT_SUPPORTED);
  EXPECT_FALSE(isProtected);
  // Without a callback the asynchronous form answers wrong parameters, where the plain form on the
  // same drive answers not supported. Callers cannot treat the two codes as one.
  EXPECT_EQ(utils(*device).configureWriteProtectionAsync(true, nullptr, false), STATUS_WRONG_PARAMETERS);
}

TEST_F(KavUtils, DeviceInformationByDeviceKind) {
  CUFDImpl* device = plugged("5.00");
  ASSERT_NE(device, nullptr);
  const struct {
    DWORD kind;
    int status;
    DWORD field1, field2, field3;
  } cases[] = {{1, 0, 2, 2, 1}, {2, 0, 2, 1, 1}, {3, 0, 2, 3, 1}, {4, 0, 1, 1, 1}, {5, 0, 1, 1, 2},
               {6, 0, 2, 1, 2}, {7, 0, 2, 1, 1}, {8, 0, 2, 2, 1}, {9, 105, 9, 9, 9}};
  for (const auto& c : cases) {
    // The answer changes while the drive stays plugged. Neighbouring rows differ in at least one
    // field, so a result kept from the turn before would fail.
    m_kav->setKavInfo(c.kind, 0, 0);
    CKAVDeviceInfo info;
    // No kind from 1 to 8 yields a 9, so a field that the call forgot to write would be noticed.
    info.field1 = info.field2 = info.field3 = 9;
    EXPECT_EQ(utils(*device).getDeviceInfoGated(info), static_cast<STATUS>(c.status)) << c.kind;
    EXPECT_EQ(info.field1, c.field1) << c.kind;
    EXPECT_EQ(info.field2, c.field2) << c.kind;
    EXPECT_EQ(info.field3, c.field3) << c.kind;
  }
  DWORD hw = 0;
  // With 0x100 as the second value the hardware configuration reads 2, and with 0 it reads 1. As
  // hw still holds 2 before the second call, the 1 has to come from that call.
  m_kav->setKavInfo(1, 0x100, 0);
  EXPECT_EQ(utils(*device).getHwConfigGated(hw), STATUS_OK);
  EXPECT_EQ(hw, 2u);
  m_kav->setKavInfo(1, 0, 0);
  EXPECT_EQ(utils(*device).getHwConfig(hw), STATUS_OK);
  EXPECT_EQ(hw, 1u);
}

TEST_F(KavUtils, GatedFormsNeedGenerationFive) {
  CUFDImpl* device = plugged("4.30");
  ASSERT_NE(device, nullptr);
  CKAVDeviceInfo info;
  DWORD hw = 0;
  EXPECT_EQ(utils(*device).getDeviceInfoGated(info), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(utils(*device).getHwConfigGated(hw), STATUS_NOT_SUPPORTED);
  // The form without the gate works on the very drive that the gated one refuses, so the refusal
  // comes from the generation and not from the drive's data.
  EXPECT_EQ(utils(*device).getDeviceInfo(info), STATUS_OK);
}

TEST_F(KavUtils, ConfigurationFlagsFromFirmware43) {
  for (const char* firmware : {"4.20", "4.30"}) {
    CUFDImpl* device = plugged(firmware);
    ASSERT_NE(device, nullptr);
    auto* config = dynamic_cast<kav::CConfigImpl*>(device->queryService(kav::CConfigImpl::NAME));
    ASSERT_NE(config, nullptr);
    // Connecting may already have sent this command, so the test counts the difference. Firmware
    // 4.20 must answer 0 without asking the drive at all, and the preset 99 shows that this 0 was
    // really written.
    const std::size_t before = commands(0x360);
    DWORD flags = 99;
    EXPECT_EQ(config->getDeviceConfiguration(flags), STATUS_OK);
    // The default drive has a CD without deposit: mode 2.
    EXPECT_EQ(flags, std::string(firmware) == "4.20" ? 0u : 2u) << firmware;
    EXPECT_EQ(commands(0x360) - before, std::string(firmware) == "4.20" ? 0u : 1u) << firmware;
    // Each firmware gets a fresh machine inside one test. The plug is released before the drive it
    // holds, and the closing SetUp runs after the last turn too, so the framework's own TearDown
    // finds a fixture that is set up.
    ReconnectTest::TearDown();
    m_plug.reset();
    m_kav.reset();
    ReconnectTest::SetUp();
  }
}

}  // namespace
