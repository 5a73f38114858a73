// The poll thread and its notification window on Windows XP with
// administrator rights, against plugged drives: arrivals reach listening
// windows, drives present are found, the window serves what is sent and
// posted to it, pausing holds the pending events, and events that never
// become ready go.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "UsbRemoval.h"
#include "PollFixture.h"
#include "DriveValidation.h"
#include "WindowRecorder.h"
#include "core/SimpleSingleton.h"
#include "discovery/DeviceEvent.h"
#include "discovery/DevicePoll.h"
#include "discovery/DevicePollWin.h"
#include "platform/DeviceNotifier.h"
#include "platform/FileNamespace.h"
#include "platform/HostFolderFileSystem.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "platform/PlugAndPlay.h"
#include "platform/VolumeManager.h"
#include "platform/WindowManager.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "vorn/Event.h"
#include "vorn/SDK.h"
#include "vorn/WMListening.h"

namespace {

using namespace vorn;
using sdktest::q5;
using sdktest::WindowRecorder;
using Message = WindowRecorder::Message;

class DevicePollTest : public sdktest::PollTest {
 protected:
  // Polling starts with the window, after the drive "Q5P0000000000001" was
  // plugged: the window is told of it. Its id.
  WPARAM listenWithDrivePresent(WindowRecorder& recorder) {
    settle();
    listen(recorder);
    drain();
    const std::vector<Message> found = recorder.flush();
    EXPECT_FALSE(found.empty());
    if (found.empty()) return 0;
    EXPECT_EQ(found[0].message, WM_UFD_CONNECTED);
    EXPECT_EQ(serialOf(found[0].id), L"Q5P0000000000001");
    return found[0].id;
  }
};

// Ids are the process's: 1 for the first drive of a test run on its own.
TEST_F(DevicePollTest, APluggedDriveArrivesUnderANewId) {
  WindowRecorder recorder;
  listen(recorder);
  sim::Drive drive(q5("Q5P0000000000001"));
  auto plugged = plug(drive);
  drain();
  // Its removable and CD volumes and its HID interface: the first connects,
  // the others update the same device. (A loaded host may keep the poll
  // thread from answering in time, and the machine then skips it.)
  const std::vector<Message> all = recorder.flush();
  ASSERT_GE(all.size(), 1u);
  EXPECT_LE(all.size(), 3u);
  const WPARAM id = all[0].id;
  EXPECT_EQ(all[0], (Message{WM_UFD_CONNECTED, id, 0}));
  EXPECT_EQ(serialOf(id), L"Q5P0000000000001");
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i], (Message{WM_UFD_UPDATED, id, 0}));
}

// Without a HID interface, only its volumes' removals name the drive.
TEST_F(DevicePollTest, AnUnpluggedStorageOnlyDriveLeavesUnderItsId) {
  WindowRecorder recorder;
  listen(recorder);
  sim::DriveDescription storageOnly = q5("Q5P0000000000001");
  storageOnly.identity.usb.composite = false;
  sim::Drive drive(storageOnly);
  auto plugged = plug(drive);
  const std::vector<Message> connected = recorder.waitFor(1);
  ASSERT_FALSE(connected.empty());
  ASSERT_EQ(connected[0].message, WM_UFD_CONNECTED);
  plugged.reset();
  drain();
  const std::vector<Message> all = recorder.flush();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), (Message{WM_UFD_DISCONNECTED, connected[0].id, 0}));
}

TEST_F(DevicePollTest, AVolumeThatArrivesWithoutALetterIsGivenOne) {
  sim::Drive drive(q5("Q5P0000000000001"));
  auto plugged = plug(drive);
  WindowRecorder recorder;
  listenWithDrivePresent(recorder);
  const auto volume = platform::Machine::instance().volumes().volumeOf(plugged->id(), 0);
  ASSERT_TRUE(volume && volume->letter);
  ASSERT_EQ(platform::Machine::instance().volumes().deleteMountPoint(std::wstring{volume->letter, L':', L'\\'}), 0u);
  sdktest::DebugCapture capture;
  platform::DeviceNotifier::instance().raiseInterfaceEvent(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_VOLUME,
                                                           volume->interfacePath);
  settle();
  const WCHAR letter = platform::Machine::instance().volumes().volumeOf(plugged->id(), 0)->letter;
  ASSERT_NE(letter, 0);
  const std::wstring root{letter, L':', L'\\'};
  EXPECT_EQ(capture.linesWith(L"CDevicePollWin::deviceArrivel - " + root + L" arrived, type 1").size(), 1u);
}

TEST_F(DevicePollTest, ADrivePresentBeforePollingIsFoundByTheRescan) {
  sim::Drive drive(q5("Q5P0000000000001"));
  auto plugged = plug(drive);
  WindowRecorder recorder;
  listenWithDrivePresent(recorder);
}

TEST_F(DevicePollTest, TheRescanTakesCdRomRootsOfUsbStorageOnly) {
  // A CD-ROM drive letter that no USB storage volume backs.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "poll-cd-root";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(platform::Machine::instance().files().mount(
      L'R', std::make_shared<platform::HostFolderFileSystem>(folder), DRIVE_CDROM));
  sim::Drive drive(q5("Q5P0000000000001"));
  auto plugged = plug(drive);
  settle();
  sdktest::DebugCapture capture;
  WindowRecorder recorder;
  listen(recorder);
  const std::wstring cd = std::wstring(L"CDevicePollWin::deviceArrivel - ") + plugged->letter(1) + L":\\ arrived, type 2";
  EXPECT_EQ(capture.linesWith(cd).size(), 1u);
  EXPECT_TRUE(capture.linesWith(L"CDevicePollWin::deviceArrivel - R:\\").empty());
  std::filesystem::remove_all(folder);
}

TEST_F(DevicePollTest, AWindowAddedLaterGetsTheDrivesPresentWithTheirIds) {
  WindowRecorder first;
  listen(first);
  sim::Drive one(q5("Q5P0000000000001"));
  sim::Drive two(q5("Q5P0000000000002"));
  auto pluggedOne = plug(one);
  drain();
  auto pluggedTwo = plug(two);
  drain();
  std::vector<Message> connected;
  for (const Message& message : first.flush())
    if (message.message == WM_UFD_CONNECTED) connected.push_back(message);
  ASSERT_EQ(connected.size(), 2u);
  EXPECT_EQ(serialOf(connected[0].id), L"Q5P0000000000001");
  EXPECT_EQ(serialOf(connected[1].id), L"Q5P0000000000002");

  WindowRecorder second;
  listen(second);
  EXPECT_EQ(second.waitFor(2), connected);
}

TEST_F(DevicePollTest, AResumeFromSuspendRescansSentOrPosted) {
  sim::Drive drive(q5("Q5P0000000000001"));
  auto plugged = plug(drive);
  WindowRecorder recorder;
  const WPARAM id = listenWithDrivePresent(recorder);
  // Each rescan finds the drive's volumes again: updates of its device only.
  const Message update{WM_UFD_UPDATED, id, 0};
  auto messagesAfter = [&](auto event, bool rescans) {
    const std::size_t before = recorder.flush().size();
    event();
    if (rescans) recorder.waitFor(before + 1);
    drain();
    const std::vector<Message> all = recorder.flush();
    return std::vector<Message>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  };
  const auto sent = messagesAfter([] { platform::DeviceNotifier::instance().raisePowerEvent(PBT_APMRESUMESUSPEND); }, true);
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [&](const Message& m) { return m == update; }));
  const auto posted = messagesAfter(
      [] { PostMessageW(CDevicePollWin::pollWindow(), WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0); }, true);
  EXPECT_EQ(posted, sent);
  EXPECT_TRUE(messagesAfter([] { platform::DeviceNotifier::instance().raisePowerEvent(PBT_APMSUSPEND); }, false).empty());
}

TEST_F(DevicePollTest, AMessageSentFromAnotherThreadIsAnsweredByThePollThread) {
  WindowRecorder recorder;
  listen(recorder);
  const HWND window = CDevicePollWin::pollWindow();
  ASSERT_NE(window, nullptr);
  std::atomic<DWORD> servedOn{0};
  std::thread sender([&] {
    DWORD owner = GetWindowThreadProcessId(window, nullptr);
    EXPECT_EQ(SendMessageW(window, WM_UFD_SEND_UPDATE, 0, 0), 0);
    servedOn = owner;
  });
  sender.join();
  EXPECT_NE(servedOn.load(), GetCurrentThreadId());
}

TEST_F(DevicePollTest, PausedPollingKeepsEventsPending) {
  WindowRecorder recorder;
  listen(recorder);
  sim::Drive drive(q5("Q5P0000000000001"));
  sdktest::cannotTell(drive);
  auto plugged = plug(drive);
  for (int wait = 0; wait < 100000 && sdktest::validations(drive) == 0; ++wait) Sleep(CDevicePoll::PERIOD_MS);
  poll().PausePolling();
  settle();
  // The cycle under way ends; then nothing is tested while 40 cycles pass.
  Sleep(10 * CDevicePoll::PERIOD_MS);
  const std::size_t tested = sdktest::validations(drive);
  const std::size_t pending = poll().pendingEvents();
  Sleep(40 * CDevicePoll::PERIOD_MS);
  EXPECT_EQ(sdktest::validations(drive), tested);
  EXPECT_EQ(poll().pendingEvents(), pending);
  EXPECT_GE(pending, 1u);
  EXPECT_TRUE(recorder.flush().empty());

  drive.faults().clear();
  poll().ResumePolling();
  EXPECT_EQ(recorder.waitFor(1).front().message, WM_UFD_CONNECTED);
}

TEST_F(DevicePollTest, AnEventThatStaysUnconfirmedGoesAtItsLastTry) {
  WindowRecorder recorder;
  listen(recorder);
  sim::Drive drive(q5("Q5P0000000000001"));
  sdktest::cannotTell(drive);
  sdktest::DebugCapture capture;
  auto plugged = plug(drive);
  settle();
  const std::size_t events = poll().pendingEvents();
  ASSERT_GE(events, 1u);
  for (int cycle = 0; cycle < 100000 && poll().pendingEvents() > 0; ++cycle) Sleep(CDevicePoll::PERIOD_MS);
  EXPECT_EQ(poll().pendingEvents(), 0u);
  // The two volumes' events; the HID interface's is not validated by pass-through.
  EXPECT_EQ(sdktest::validations(drive), std::size_t{2} * CDeviceEvent::MAX_TRIES);
  EXPECT_EQ(capture.linesWith(L"CDeviceEvent::IsValid -  number of tries is over MAX TRIES, invalid event type 1").size(),
            events);
  EXPECT_TRUE(recorder.flush().empty());
}

TEST_F(DevicePollTest, AHidArrivalWithAnUnreadableSerialGivesNoEvent) {
  WindowRecorder recorder;
  listen(recorder);
  for (const bool readable : {true, false}) {
    SCOPED_TRACE(readable);
    sdktest::DebugCapture capture;
    sim::Drive drive(q5(readable ? "Q5P0000000000001" : "Q5P0000000000002"));
    sim::PlugOptions options;
    options.hidSerialReadable = readable;
    auto plugged = plug(drive, options);
    settle();
    std::size_t arrived = 0;
    for (const std::wstring& line : capture.linesWith(L"CDevicePollWin::deviceArrivel - \\\\?\\hid#"))
      arrived += line.ends_with(L" arrived");
    EXPECT_EQ(arrived, readable ? 1u : 0u);
  }
}

TEST_F(DevicePollTest, AUsbDeviceRemovalIsOnlyLogged) {
  sdktest::DebugCapture capture;
  const auto posted = sdktest::usbRemovalOf(L"Q5P00000000000000000042", capture);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].message, WM_UFD_CONNECTED);
  EXPECT_TRUE(capture.linesWith(L"usbRemoval").empty());
}

// Without rights to look at its queue in between, a pass this long would
// make the poll thread hung, and the machine would skip its notifications.
TEST_F(DevicePollTest, ALongReadinessPassStillTakesNotifications) {
  WindowRecorder recorder;
  listen(recorder);
  sim::Drive one(q5("Q5P0000000000001"));
  sim::Drive two(q5("Q5P0000000000002"));
  for (sim::Drive* drive : {&one, &two}) sdktest::cannotTell(*drive);
  auto pluggedOne = plug(one);
  auto pluggedTwo = plug(two);
  settle();
  ASSERT_GE(poll().pendingEvents(), 6u);
  sdktest::DebugCapture capture;
  // Four volume validations of 2 s each: a pass beyond the hung limit.
  for (sim::Drive* drive : {&one, &two}) sdktest::slowValidations(*drive, 2000);
  const std::size_t before = sdktest::validations(one) + sdktest::validations(two);
  // Plugged once the pass has run past the hung limit.
  for (int wait = 0; wait < 100000 && sdktest::validations(one) + sdktest::validations(two) < before + 3; ++wait)
    Sleep(100);
  sim::Drive three(q5("Q5P0000000000003"));
  auto pluggedThree = plug(three);
  settle();
  const std::wstring root{pluggedThree->letter(0), L':', L'\\'};
  EXPECT_EQ(capture.linesWith(L"CDevicePollWin::deviceArrivel - " + root + L" arrived, type 1").size(), 1u);
  for (sim::Drive* drive : {&one, &two}) drive->faults().clear();
}

TEST_F(DevicePollTest, ListenersComeAndGoWhileDrivesDo) {
  std::atomic<bool> stop{false};
  std::thread listeners([&] {
    while (!stop) {
      WindowRecorder recorder;
      WMListening::addListener(recorder.window(), nullptr);
      recorder.flush();
      WMListening::removeListener(recorder.window());
      const std::size_t removedWith = recorder.flush().size();
      Sleep(CDevicePoll::PERIOD_MS);
      EXPECT_EQ(recorder.flush().size(), removedWith);
    }
  });
  sim::Drive drive(q5("Q5P0000000000001"));
  for (int round = 0; round < 8; ++round) {
    auto plugged = plug(drive);
    settle();
    plugged.reset();
    settle();
  }
  stop = true;
  listeners.join();
}

TEST(DevicePollExit, AProcessThatExitsWhilePollingEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::WindowManager::instance().reset();
        platform::Machine::instance().reset(platform::OsProfile::windowsXP(2));
        platform::Machine::instance().clock().setScale(20.0);
        if (SDK::init(0, LOG_ALL_LEVELS) != STATUS_OK) std::exit(1);
        // Only the SDK's threads run at the exit: the window's thread does not pump.
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = L"ExitListener";
        RegisterClassW(&windowClass);
        HWND window = CreateWindowExW(0, L"ExitListener", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        WMListening::addListener(window, nullptr);
        {
          sim::Drive drive(q5("Q5P0000000000001"));
          sim::MachinePlug plugged(drive);
          platform::Machine::instance().plugAndPlay().waitIdle();
          platform::DeviceNotifier::instance().waitDelivered();
        }
        // No last fini: the exit stops the poll thread first.
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
