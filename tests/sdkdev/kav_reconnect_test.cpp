// Transparent reconnects of a plugged KAV drive (a removable and a CD
// volume) on Windows XP, end to end: the detach-attach command as the older
// family's services run it, after a CD configuration change, where the
// drive's registry marks go and firmware 4.7 to below 5.0 has polling
// paused for the command and 5 s after it, and the CD eject, which the drive
// answers by leaving the bus.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "ReconnectFixture.h"
#include "discovery/RegistryHandler.h"
#include "reconnect/KAVReconnectStrategies.h"
#include "vorn/SDKUtils.h"

namespace {

using namespace vorn;
using Message = sdktest::WindowRecorder::Message;

// Notes when the drive's first connection came back.
class TimedAfterSetCD : public CTransparentReconnectDetachAttachAfterSetCD {
 public:
  using CTransparentReconnectDetachAttachAfterSetCD::CTransparentReconnectDetachAttachAfterSetCD;
  void reconnectedCallback(CDeviceParams& params) override {
    DWORD none = 0;
    m_firstConnection->compare_exchange_strong(none, GetTickCount());
    CTransparentReconnectDetachAttachAfterSetCD::reconnectedCallback(params);
  }
  void noteIn(std::atomic<DWORD>& tick) { m_firstConnection = &tick; }

 private:
  std::atomic<DWORD>* m_firstConnection = nullptr;
};

class KavReconnect : public sdktest::ReconnectTest, public testing::WithParamInterface<const char*> {
 protected:
  void TearDown() override {
    ReconnectTest::TearDown();
    m_drive.removeDetachListener(m_listener);
    m_plug.reset();
  }
  std::unique_ptr<CDeviceHandle> handleOf(CUFDImpl& device) {
    return std::make_unique<CDeviceHandle>(&device, true, GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE);
  }
  // The machine tick of the drive's detach-attach command and its event.
  void listenForTheCommand() {
    m_listener = m_drive.addDetachListener([this](const sim::DetachEvent& event) {
      std::lock_guard lock(m_mutex);
      m_detached.push_back(event);
      m_commandTick = GetTickCount();
      m_commandSent.set();
    });
  }
  std::vector<sim::DetachEvent> detached() {
    std::lock_guard lock(m_mutex);
    return m_detached;
  }
  void expectOneUpdate(LPARAM code) {
    const std::vector<Message> got = recorder().waitFor(1);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(recorder().flush(), (std::vector<Message>{Message{WM_UFD_UPDATED, got[0].id, code}}));
  }

  sim::Drive m_drive{sdktest::kavWithFirmware(GetParam())};
  std::mutex m_mutex;
  std::vector<sim::DetachEvent> m_detached;
  DWORD m_commandTick = 0;
  CEvent m_commandSent{true, false};

 private:
  std::uint64_t m_listener = 0;
};

TEST_P(KavReconnect, TheDetachAttachCommandReconnectsTheDrive) {
  CUFDImpl* device = connect(m_drive);
  ASSERT_NE(device, nullptr);
  listenForTheCommand();
  // As the write-protection setting runs it, blocking.
  EXPECT_TRUE(CSDKUtils::TransparentReconnectDetachAttach(handleOf(*device), *device, 60, true, true, nullptr,
                                                          nullptr));
  expectOneUpdate(UFD_UPDATE_RECONNECTED);
  const std::vector<sim::DetachEvent> events = detached();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 0x048);
  EXPECT_EQ(events[0].delayMs, 40u);
  EXPECT_EQ(events[0].flag, 1u);
  EXPECT_EQ(device->getDriveLetters(), (1u << ('D' - 'A')) | (1u << ('E' - 'A')));
}

TEST_P(KavReconnect, TheSwapToTheDiskReconnectsTheDrive) {
  CUFDImpl* device = connect(m_drive);
  ASSERT_NE(device, nullptr);
  listenForTheCommand();
  EXPECT_TRUE(CSDKUtils::TransparentReconnectSwapToDisk(handleOf(*device), *device, 40, false, true, nullptr,
                                                        nullptr));
  const std::vector<Message> got = recorder().waitFor(1);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], (Message{WM_UFD_UPDATED, got[0].id, UFD_UPDATE_RECONNECTED}));
  const std::vector<sim::DetachEvent> events = detached();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 0x306);
  EXPECT_EQ(events[0].delayMs, 40u);
  // An administrator's drive keeps its name: no second key.
  EXPECT_FALSE(sdktest::reconnects().find(device->serialNumber()));
}

TEST_P(KavReconnect, AfterACdChangeTheMarksGoAndOldFirmwareHasPollingPaused) {
  CUFDImpl* device = connect(m_drive);
  ASSERT_NE(device, nullptr);
  CDeviceParams removable(*device), cd(*device);
  removable.setInterfaceTypes(INTERFACE_REMOVABLE);
  cd.setInterfaceTypes(INTERFACE_CDROM);
  CDeviceParams both(removable);
  both.setInterfaceTypes(INTERFACE_REMOVABLE | INTERFACE_CDROM);
  ASSERT_TRUE(CRegistryHandler::markDeviceSeen(both));
  ASSERT_TRUE(CRegistryHandler::isDeviceSeen(removable));
  ASSERT_TRUE(CRegistryHandler::isDeviceSeen(cd));
  auto strategy = std::make_unique<TimedAfterSetCD>(handleOf(*device), *device, 60, true, true, nullptr);
  std::atomic<DWORD> firstConnection{0};
  strategy->noteIn(firstConnection);
  // A record of both forms loses the marks of both and of the removable one.
  EXPECT_FALSE(CRegistryHandler::isDeviceSeen(both));
  EXPECT_FALSE(CRegistryHandler::isDeviceSeen(removable));
  EXPECT_TRUE(CRegistryHandler::isDeviceSeen(cd));

  listenForTheCommand();
  // As the CD configuration runs it: blocking, no callback.
  EXPECT_TRUE(sdktest::reconnects().Register(std::move(strategy), device->serialNumber(), true));
  // The drive is back 540 ms after the command; with polling paused its
  // events wait for the 5 s to pass.
  ASSERT_NE(firstConnection.load(), 0u);
  if (std::string(GetParam()) == "4.80") {
    EXPECT_GE(firstConnection.load() - m_commandTick, 5000u);
  }
  const std::vector<sim::DetachEvent> events = detached();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 0x048);
  expectOneUpdate(UFD_UPDATE_RECONNECTED);
}

TEST_P(KavReconnect, ACdEjectMakesTheDriveComeBackWholeWithOneUpdate) {
  CUFDImpl* device = connect(m_drive);
  ASSERT_NE(device, nullptr);
  listenForTheCommand();
  // As the twin service runs it without a callback: blocking, 20 s.
  EXPECT_TRUE(sdktest::reconnects().Register(
      std::make_unique<CTransparentReconnectCDEject>(nullptr, *device, 20, false, true, nullptr),
      device->serialNumber(), true));
  const std::vector<Message> got = afterEvents();
  // The volume that did not complete the reconnect may come after it, as
  // an update of the record.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], (Message{WM_UFD_UPDATED, got[0].id, UFD_UPDATE_RECONNECTED}));
  for (std::size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i], (Message{WM_UFD_UPDATED, got[0].id, UFD_UPDATE_RECORD})) << i;
  }
  const std::vector<sim::DetachEvent> events = detached();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].cause, sim::DetachCause::Eject);
  EXPECT_NE(m_plug->letter(1), 0);
  EXPECT_EQ(device->getDriveLetters(), (1u << ('D' - 'A')) | (1u << ('E' - 'A')));
  EXPECT_EQ(device, deviceOf(m_drive));
}

INSTANTIATE_TEST_SUITE_P(Firmware, KavReconnect, testing::Values("4.80", "5.00"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "4.80" ? "V4_8" : "V5_0";
                         });

}  // namespace
