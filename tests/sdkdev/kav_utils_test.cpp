// The older family's utilities and configuration services on a plugged KAV
// drive (Windows XP SP2, administrator): write protection by firmware,
// formatting, device information, hardware and configuration flags.
#include <gtest/gtest.h>

#include "KavFixture.h"
#include "ReconnectFixture.h"
#include "UtilsFixture.h"
#include "kav/ConfigImpl.h"
#include "kav/UtilsImpl.h"

namespace {

using namespace vorn;
using Message = sdktest::WindowRecorder::Message;

class KavUtils : public sdktest::KavDriveTest {
 protected:
  static kav::CUtilsImpl& utils(CUFDImpl& device) { return service<kav::CUtilsImpl>(device); }
  std::wstring root() const { return std::wstring{m_plug->letter(0)} + L":\\"; }
  STATUS format(CUFDImpl& device) {
    CFormatConfigFat config;
    config.setVolumeLabel("KAVDISK");
    return utils(device).format(config, nullptr, false);
  }
};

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
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].lParam, UFD_UPDATE_RECONNECTED);
  EXPECT_EQ(messages[1].lParam, UFD_UPDATE_WRITE_PROTECTION_ON);
  device = deviceOf(*m_kav);
  ASSERT_NE(device, nullptr);
  bool isProtected = false;
  EXPECT_EQ(utils(*device).isWriteProtected(isProtected), STATUS_OK);
  EXPECT_TRUE(isProtected);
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
    m_kav->setKavInfo(c.kind, 0, 0);
    CKAVDeviceInfo info;
    info.field1 = info.field2 = info.field3 = 9;
    EXPECT_EQ(utils(*device).getDeviceInfoGated(info), static_cast<STATUS>(c.status)) << c.kind;
    EXPECT_EQ(info.field1, c.field1) << c.kind;
    EXPECT_EQ(info.field2, c.field2) << c.kind;
    EXPECT_EQ(info.field3, c.field3) << c.kind;
  }
  DWORD hw = 0;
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
  EXPECT_EQ(utils(*device).getDeviceInfo(info), STATUS_OK);
}

TEST_F(KavUtils, ConfigurationFlagsFromFirmware43) {
  for (const char* firmware : {"4.20", "4.30"}) {
    CUFDImpl* device = plugged(firmware);
    ASSERT_NE(device, nullptr);
    auto* config = dynamic_cast<kav::CConfigImpl*>(device->queryService(kav::CConfigImpl::NAME));
    ASSERT_NE(config, nullptr);
    const std::size_t before = commands(0x360);
    DWORD flags = 99;
    EXPECT_EQ(config->getDeviceConfiguration(flags), STATUS_OK);
    // The default drive has a CD without deposit: mode 2.
    EXPECT_EQ(flags, std::string(firmware) == "4.20" ? 0u : 2u) << firmware;
    EXPECT_EQ(commands(0x360) - before, std::string(firmware) == "4.20" ? 0u : 1u) << firmware;
    ReconnectTest::TearDown();
    m_plug.reset();
    ReconnectTest::SetUp();
  }
}

}  // namespace
