// Notices between SDK processes on Windows XP: a notice sent to the poll
// window is broadcast to every process (a WindowHostProcess stands in for
// the other ones) and handled by this process's own poll window at once;
// the notices of another process reach the listening windows or register a
// passive reconnect.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "DriveValidation.h"
#include "WindowRecorder.h"
#include "core/SimpleSingleton.h"
#include "core/StringCrc.h"
#include "core/UFDImpl.h"
#include "discovery/DevicePoll.h"
#include "discovery/DevicePollWin.h"
#include "discovery/SenderNameMessageMap.h"
#include "platform/DeviceNotifier.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "platform/PlugAndPlay.h"
#include "platform/WindowHostProcess.h"
#include "platform/WindowManager.h"
#include "reconnect/TransparentReconnectRegisterFactory.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "transport/DeviceHandle.h"
#include "vorn/Event.h"
#include "vorn/SDK.h"
#include "vorn/SDKUtils.h"
#include "vorn/WMListening.h"

namespace {

using namespace vorn;
using sdktest::WindowRecorder;
using Message = WindowRecorder::Message;
using Factory = TransparentReconnectRegisterFactory;

constexpr const wchar_t* SERIAL = L"Q5P0000000000001";

CDevicePoll& poll() { return TSimpleSingleton<CDevicePoll, 1>::instance(); }
Factory& factory() { return TSimpleSingleton<Factory, 1>::instance(); }
LPARAM checksum() { return static_cast<LPARAM>(CalcStringCrc(SERIAL)); }

// What the factory's creator of a type was given.
struct Creation {
  CKAVEvent::event_t type;
  CUFDImpl* device;
  bool handleOpen;
  DWORD access;
  DWORD timeoutSeconds;
  Factory::ParameterBlock parameters;
  DWORD threadId;
};

class NoticesTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::WindowManager::instance().reset();
    platform::Machine::instance().reset(platform::OsProfile::windowsXP(2));
    platform::Machine::instance().clock().setScale(10.0);
    ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
    // After the reset, which would destroy their windows.
    m_recorder.emplace();
    m_standIn.emplace(0x7100);
  }
  void TearDown() override {
    WMListening::removeListener(recorder().window());
    SDK::fini();
    for (int type = CKAVEvent::RECONNECTED_DETACH_ATTACH; type <= CKAVEvent::LAST; ++type)
      factory().setCreator(static_cast<CKAVEvent::event_t>(type), nullptr);
  }

  // The drive plugged and connected, the recorder listening; its id.
  WPARAM connect() {
    m_plugged = std::make_unique<sim::MachinePlug>(m_drive);
    EXPECT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
    platform::DeviceNotifier::instance().waitDelivered();
    // Polling starts with the window: the rescan finds the drive's volumes
    // and interfaces, the first confirmed connects it, the others update it.
    WMListening::addListener(recorder().window(), nullptr);
    recorder().waitFor(1);
    drain();
    const std::vector<Message> found = recorder().flush();
    EXPECT_FALSE(found.empty());
    if (found.empty()) return 0;
    EXPECT_EQ(found[0].message, WM_UFD_CONNECTED);
    for (const Message& message : found) EXPECT_EQ(message.id, found[0].id);
    recorder().clear();
    return found[0].id;
  }
  static void drain() {
    for (int cycle = 0; cycle < 100000 && (poll().pendingEvents() > 0 || poll().pendingListeners() > 0); ++cycle)
      Sleep(CDevicePoll::PERIOD_MS);
  }
  // Creators of `type` that record their calls.
  void recordCreations(CKAVEvent::event_t type) {
    factory().setCreator(type, [this, type](std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device,
                                            DWORD timeoutSeconds, const Factory::ParameterBlock& parameters) {
      std::lock_guard lock(m_mutex);
      m_creations.push_back(Creation{type, &device, handle->isOpen(), handle->getAccess(), timeoutSeconds,
                                     parameters, GetCurrentThreadId()});
      m_created.set();
      return true;
    });
  }
  std::vector<Creation> creations() {
    std::lock_guard lock(m_mutex);
    return m_creations;
  }
  static UINT senderName(platform::WindowHostProcess& process, int type) {
    UINT id = 0;
    process.run([&] { id = RegisterWindowMessageW((L"SDK_SenderName_" + std::to_wstring(type)).c_str()); });
    return id;
  }
  static DWORD pollThread() { return GetWindowThreadProcessId(CDevicePollWin::pollWindow(), nullptr); }

  sim::Drive m_drive{[] {
    sim::DriveDescription description = sim::DriveDescription::q5();
    description.identity.serial = "Q5P0000000000001";
    return description;
  }()};
  std::unique_ptr<sim::MachinePlug> m_plugged;
  WindowRecorder& recorder() { return *m_recorder; }
  platform::WindowHostProcess& standIn() { return *m_standIn; }
  CEvent m_created{false, false};

 private:
  std::mutex m_mutex;
  std::vector<Creation> m_creations;
  std::optional<WindowRecorder> m_recorder;
  std::optional<platform::WindowHostProcess> m_standIn;
};

TEST_F(NoticesTest, AReconnectNoticeReachesEveryProcessAndOurPollWindowInsideTheCall) {
  connect();
  const HWND other = standIn().createWindow({});
  ASSERT_NE(other, nullptr);
  recordCreations(CKAVEvent::RECONNECTED_Q5_DETACH_ATTACH);
  // Two expected connections; the low byte gives way to the type.
  ASSERT_TRUE(CSDKUtils::notifyTransparentReconnect(SERIAL, CKAVEvent::RECONNECTED_Q5_DETACH_ATTACH, 0x2FF));

  // No reconnect of the drive is registered here, so the own broadcast is
  // handed to the factory, on the poll thread, before the call returned.
  const std::vector<Creation> made = creations();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].type, CKAVEvent::RECONNECTED_Q5_DETACH_ATTACH);
  EXPECT_STREQ(made[0].device->getSerial(), SERIAL);
  EXPECT_EQ(made[0].timeoutSeconds, 60u);
  EXPECT_EQ(made[0].parameters, (Factory::ParameterBlock{0x0B, 0x02, 0, 0}));
  EXPECT_EQ(made[0].threadId, pollThread());

  const UINT message = senderName(standIn(), 11);
  ASSERT_TRUE(standIn().waitForMessages(other, 1, 60000));
  bool reached = false;
  for (const auto& received : standIn().received(other)) {
    if (received.message != message) continue;
    reached = true;
    EXPECT_EQ(received.wParam, static_cast<WPARAM>(checksum()));
    EXPECT_EQ(received.lParam, 0x20B);
  }
  EXPECT_TRUE(reached);
}

TEST_F(NoticesTest, NoticesOfAnotherProcessReachTheListenersOfAKnownDrive) {
  const WPARAM id = connect();
  const UINT secureAreaOpened = senderName(standIn(), 5);
  UINT foreign = 0;
  LRESULT unknownDrive = 0, foreignAnswer = 0;
  standIn().run([&] {
    foreign = RegisterWindowMessageW(L"Another program's message");
    const HWND poll = CDevicePollWin::pollWindow();
    unknownDrive = SendMessageW(poll, secureAreaOpened, static_cast<WPARAM>(checksum() + 1), 5);
    foreignAnswer = SendMessageW(poll, foreign, static_cast<WPARAM>(checksum()), 0);
    SendNotifyMessageW(HWND_BROADCAST, secureAreaOpened, static_cast<WPARAM>(checksum()), 5);
  });
  EXPECT_EQ(unknownDrive, 1);
  EXPECT_EQ(foreignAnswer, 1);
  // The first two reached no listener: the broadcast's update is the only message.
  const std::vector<Message> got = recorder().waitFor(1);
  EXPECT_EQ(got, (std::vector<Message>{Message{WM_UFD_UPDATED, id, UFD_UPDATE_SECURE_AREA_OPENED}}));
  drain();
  EXPECT_EQ(recorder().flush().size(), 1u);
}

TEST_F(NoticesTest, AReconnectNoticeOfAnotherProcessRegistersAPassiveReconnect) {
  connect();
  recordCreations(CKAVEvent::RECONNECTED_Q5_NON_ADMIN);
  const UINT nonAdmin = senderName(standIn(), 12);
  standIn().run([&] { SendNotifyMessageW(HWND_BROADCAST, nonAdmin, static_cast<WPARAM>(checksum()), 0x10C); });
  ASSERT_TRUE(m_created.wait(60000));
  const std::vector<Creation> made = creations();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].type, CKAVEvent::RECONNECTED_Q5_NON_ADMIN);
  EXPECT_STREQ(made[0].device->getSerial(), SERIAL);
  EXPECT_FALSE(made[0].handleOpen);
  EXPECT_EQ(made[0].access, GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(made[0].timeoutSeconds, 60u);
  EXPECT_EQ(made[0].parameters, (Factory::ParameterBlock{0x0C, 0x01, 0, 0}));
  EXPECT_EQ(made[0].threadId, pollThread());
}

TEST_F(NoticesTest, WithoutAServingPollThreadANoticeFails) {
  // Polling never started.
  EXPECT_EQ(CDevicePollWin::pollWindow(), nullptr);
  EXPECT_FALSE(CSDKUtils::notifyTransparentReconnect(SERIAL, CKAVEvent::SECURE_AREA_OPENED, 0));

  // Deep in a readiness pass far longer than the bound: it gives up, the
  // notice never reaches the poll window.
  WMListening::addListener(recorder().window(), nullptr);
  drain();
  // One validation of about 34 machine seconds, more than the notice waits.
  sdktest::unitNeverReady(m_drive, 1600);
  m_plugged = std::make_unique<sim::MachinePlug>(m_drive);
  for (int cycle = 0; cycle < 100000 && poll().pendingEvents() == 0; ++cycle) Sleep(CDevicePoll::PERIOD_MS);
  Sleep(4 * CDevicePoll::PERIOD_MS);
  EXPECT_FALSE(CSDKUtils::notifyTransparentReconnect(SERIAL, CKAVEvent::SECURE_AREA_OPENED, 0));
  m_drive.faults().clear();

  // Paused, then stopped while a notice waits.
  drain();
  poll().PausePolling();
  bool answer = true;
  std::thread notifier([&] { answer = CSDKUtils::notifyTransparentReconnect(SERIAL, CKAVEvent::SECURE_AREA_OPENED, 0); });
  poll().StopPolling();
  notifier.join();
  EXPECT_FALSE(answer);
}

TEST_F(NoticesTest, TheSeventeenIdsLastAcrossResetsAndMachineFolders) {
  const SenderNameMessageMap& names = SenderNameMessageMap::instance();
  std::vector<UINT> before;
  for (int n = 1; n <= 17; ++n) {
    before.push_back(names.message(n));
    EXPECT_GE(before.back(), 0xC000u);
    EXPECT_EQ(names.number(before.back()), n);
  }
  EXPECT_EQ(names.message(0), 0u);
  EXPECT_EQ(names.message(18), 0u);
  EXPECT_EQ(names.number(0xC000 - 1), 0);

  platform::WindowManager::instance().reset();
  char folder[] = "/tmp/notices-machine-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ASSERT_TRUE(platform::Machine::instance().load(folder));
  {
    platform::WindowHostProcess other(0x7200);
    for (int n = 1; n <= 17; ++n) EXPECT_EQ(senderName(other, n), before[n - 1]) << n;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
