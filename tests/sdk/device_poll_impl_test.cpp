// The poll implementation's pending events: how notifications of one drive
// merge, when events fire or go, and what a pass does with notifications
// that arrive during it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DeviceFixtures.h"
#include "TestSupport.h"
#include "core/SimpleSingleton.h"
#include "discovery/DeviceEventWin.h"
#include "discovery/DevicePollImpl.h"
#include "discovery/EventSubject.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "vorn/SDK.h"

namespace {

using namespace vorn;
using sdktest::FakeTraits;
using sdktest::letterBit;

// A poll implementation without a window; `duringPass` runs between two
// tests of a pass.
class QuietPoll : public CDevicePollImpl {
 public:
  // Does nothing, so passes happen only where a test calls Process itself.
  void Poll() override {}
  std::function<void()> duringPass;

 protected:
  void serveSentMessages() override {
    // The hook is emptied before it runs, so it acts once and later calls find nothing to do.
    if (duringPass) std::exchange(duringPass, nullptr)();
  }
};

// An arrival whose readiness the test decides.
class ScriptedConnect : public CDeviceEventConnectWin {
 public:
  // The 8 is the wait factor that getWaitFactor returns at first.
  explicit ScriptedConnect(bool ready) : CDeviceEventConnectWin(8), m_ready(ready) {}
  bool TestReady() override { return m_ready; }
  // The poll keeps events after the caller's temporaries are gone. Without this override a clone
  // would be a plain arrival and lose the scripted answer.
  std::unique_ptr<CDeviceEvent> clone() const override { return std::make_unique<ScriptedConnect>(*this); }

 private:
  bool m_ready;
};

std::unique_ptr<CDeviceEvent> connectEvent(LPCWSTR path, DWORD letters, DWORD types = 0) {
  auto event = std::make_unique<CDeviceEventConnectWin>(8);
  event->setPathText(path);
  event->getParams().setDriveLetters(letters);
  event->getParams().setInterfaceTypes(types);
  return event;
}

// Carries no serial number, so a drive can be matched only by its path or letters.
std::unique_ptr<CDeviceEvent> disconnectEvent(LPCWSTR path, DWORD letters, DWORD types = 0) {
  auto event = std::make_unique<CDeviceEventDisconnectWin>();
  event->setPathText(path);
  event->getParams().setDriveLetters(letters);
  event->getParams().setInterfaceTypes(types);
  return event;
}

class RecordingObserver : public CKAVSDK::observer_type {
 public:
  void update(CKAVSDK&, const CUFD& device, const CKAVEvent::event_t* event) override {
    // An event may come with a device that has no implementation object; it is recorded with an
    // empty serial.
    seen.emplace_back(device.getImpl() ? device.getImpl()->serialNumber() : L"", *event);
    // Thrown after the entry is stored, so `seen` also counts the calls that fail.
    if (throws) throw std::runtime_error("observer");
  }
  std::vector<std::pair<std::wstring, int>> seen;
  bool throws = false;
};

class DevicePollImplTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::Machine::instance().reset(platform::OsProfile::windowsXP(2));
    ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
  }
  static void TearDownTestSuite() { SDK::fini(); }
  // The device list is shared by the whole suite; a drive left in it would change the answers the
  // next test gets.
  void TearDown() override { CEventSubjectSingleton::instance().clear(); }

  // Passes its readiness test at once, so the next pass handles it like a drive that has finished
  // starting up.
  std::unique_ptr<CDeviceEvent> ready(const std::wstring& serial, DWORD letters) {
    auto event = std::make_unique<ScriptedConnect>(true);
    event->getParams() = sdktest::record(serial, letters, &traits);
    return event;
  }

  std::unique_ptr<CDeviceEvent> removal(const std::wstring& serial, DWORD letters) {
    auto event = std::make_unique<CDeviceEventDisconnectWin>();
    event->getParams() = sdktest::record(serial, letters, &traits);
    return event;
  }

  // Attaches `observer` to the event types 1 to `last`.
  static void attachUpTo(int last, RecordingObserver& observer) {
    for (int type = 1; type <= last; ++type)
      CEventSubjectSingleton::instance().attach(static_cast<CKAVEvent::event_t>(type), &observer);
  }

  QuietPoll poll;
  FakeTraits traits;
};

constexpr DWORD E = letterBit(L'E');
constexpr DWORD F = letterBit(L'F');

TEST_F(DevicePollImplTest, SameDriveRules) {
  // The pending event is the one asked. An arrival matches by equal path or equal letters as long
  // as the sign agrees; in the HID case the path matches in spite of a different sign. Empty paths
  // and a zero mask are not a match. A removal ignores the sign but does not take in an arrival,
  // even one with the same path and letters.
  const struct {
    const char* name;
    std::unique_ptr<CDeviceEvent> pending;
    std::unique_ptr<CDeviceEvent> other;
    bool otherSigned;
    bool same;
  } cases[] = {
      {"same path", connectEvent(L"p", E), connectEvent(L"p", F), false, true},
      {"same path, other sign", connectEvent(L"p", 0), connectEvent(L"p", 0), true, false},
      {"same letters", connectEvent(L"p", E), connectEvent(L"q", E), false, true},
      {"same letters, other sign", connectEvent(L"", E), connectEvent(L"", E), true, false},
      {"HID path, other sign", connectEvent(L"h", 0, 4), connectEvent(L"h", 0), true, true},
      {"nothing alike", connectEvent(L"p", E), connectEvent(L"q", F), false, false},
      {"empty paths, no letters", connectEvent(L"", 0), connectEvent(L"", 0), false, false},
      {"removal, other sign", disconnectEvent(L"p", E), disconnectEvent(L"p", F), true, true},
      {"removal, an arrival", disconnectEvent(L"p", E), connectEvent(L"p", E), false, false},
      {"removal, letters", disconnectEvent(L"", E), disconnectEvent(L"", E), true, true},
      {"removal, nothing alike", disconnectEvent(L"p", E), disconnectEvent(L"", F), false, false},
  };
  for (const auto& c : cases) {
    c.other->setTRSign(c.otherSigned);
    EXPECT_EQ(c.pending->isSame(*c.other), c.same) << c.name;
  }
}

TEST_F(DevicePollImplTest, RepeatsOfAnArrivalCountOnlyAfterARemoval) {
  // The second notification matches by its path although it has no letters, the third by its
  // letter although it has no path. One event stays pending.
  poll.RegisterEvent(*connectEvent(L"vol", E, 1));
  poll.RegisterEvent(*connectEvent(L"vol", 0, 2));
  poll.RegisterEvent(*connectEvent(L"", E));
  ASSERT_EQ(poll.pendingCount(), 1u);

  // The pending arrival is taken out of the list to look at it.
  auto arrival = connectEvent(L"vol", E, 1);
  // A repeated arrival is not counted as long as no removal has been seen.
  arrival->onEventAgain(*connectEvent(L"vol", E));
  EXPECT_EQ(arrival->getRepeatCount(), 0u);
  // The removal counts as the first repeat, and from here on arrivals count too. The wait factor
  // is still 8 at one repeat, doubles to 16 at the second and stays there at the third.
  arrival->onEventAgain(*disconnectEvent(L"vol", E));
  EXPECT_EQ(arrival->getRepeatCount(), 1u);
  EXPECT_EQ(static_cast<CDeviceEventConnect&>(*arrival).getWaitFactor(), 8);
  arrival->onEventAgain(*connectEvent(L"vol", E));
  EXPECT_EQ(arrival->getRepeatCount(), 2u);
  EXPECT_EQ(static_cast<CDeviceEventConnect&>(*arrival).getWaitFactor(), 16);
  arrival->onEventAgain(*connectEvent(L"vol", E));
  EXPECT_EQ(static_cast<CDeviceEventConnect&>(*arrival).getWaitFactor(), 16);

  // The clone takes the repeat count of 3 along.
  const auto copy = arrival->clone();
  EXPECT_EQ(copy->getRepeatCount(), 3u);
  EXPECT_EQ(static_cast<CDeviceEventConnect&>(*copy).getValidationState(), CDeviceEventConnect::VALIDATION_STATE_CANT_TELL);
}

TEST_F(DevicePollImplTest, MergedNotificationsJoinTheirInterfaceTypes) {
  // Three notifications for the same drive merge into one event, which is announced once. Types 4
  // and 2 join to 6; if the last notification replaced the earlier ones, the device would show 2.
  poll.RegisterEvent(*ready(L"A", E));
  auto hid = ready(L"A", E);
  hid->getParams().setInterfaceTypes(4);
  poll.RegisterEvent(*hid);
  auto cd = ready(L"A", E);
  cd->getParams().setInterfaceTypes(2);
  poll.RegisterEvent(*cd);
  ASSERT_EQ(poll.pendingCount(), 1u);
  RecordingObserver observer;
  CEventSubjectSingleton::instance().attach(CKAVEvent::CONNECTED, &observer);
  poll.Process();
  CEventSubjectSingleton::instance().detach(&observer);
  ASSERT_EQ(observer.seen.size(), 1u);
  CUFD device;
  ASSERT_TRUE(CEventSubjectSingleton::instance().findDevice(sdktest::record(L"A", 0), device));
  EXPECT_EQ(device.getImpl()->interfaceTypes(), 6u);
}

TEST_F(DevicePollImplTest, AnArrivalAfterAPendingRemovalIsAnnouncedAfterIt) {
  RecordingObserver observer;
  attachUpTo(2, observer);
  poll.RegisterEvent(*ready(L"A", E));
  poll.Process();
  poll.RegisterEvent(*removal(L"A", E));
  // The arrival must not merge into the pending removal, so two events wait. They have to be
  // handled in this order: with the arrival first, the removal would take away the drive that had
  // just come back.
  poll.RegisterEvent(*ready(L"A", E));
  EXPECT_EQ(poll.pendingCount(), 2u);
  poll.Process();
  CEventSubjectSingleton::instance().detach(&observer);
  EXPECT_EQ(observer.seen, (std::vector<std::pair<std::wstring, int>>{{L"A", 1}, {L"A", 2}, {L"A", 1}}));
  CUFD device;
  EXPECT_TRUE(CEventSubjectSingleton::instance().findDevice(sdktest::record(L"A", 0), device));
}

TEST_F(DevicePollImplTest, ReadyEventsAnnounceWhatTheDeviceListAnswers) {
  RecordingObserver observer;
  // Type 3 is attached as well, so an unwanted update would show up among the recorded events.
  attachUpTo(3, observer);
  poll.RegisterEvent(*ready(L"A", E));
  poll.Process();
  poll.RegisterEvent(*removal(L"A", E));
  poll.Process();
  // An unknown drive's removal announces nothing.
  poll.RegisterEvent(*removal(L"A", E));
  poll.Process();
  CEventSubjectSingleton::instance().detach(&observer);
  EXPECT_EQ(observer.seen, (std::vector<std::pair<std::wstring, int>>{{L"A", 1}, {L"A", 2}}));
  // An event that announces nothing is still used up and does not stay pending.
  EXPECT_EQ(poll.pendingCount(), 0u);
}

TEST_F(DevicePollImplTest, AThrowingObserverStopsNothing) {
  RecordingObserver observer;
  observer.throws = true;
  CEventSubjectSingleton::instance().attach(CKAVEvent::CONNECTED, &observer);
  poll.RegisterEvent(*ready(L"A", E));
  // The second drive shows that the exception thrown for the first ends neither the pass nor the
  // removal of handled events.
  poll.RegisterEvent(*ready(L"B", F));
  poll.Process();
  CEventSubjectSingleton::instance().detach(&observer);
  EXPECT_EQ(observer.seen.size(), 2u);
  EXPECT_EQ(poll.pendingCount(), 0u);
}

TEST_F(DevicePollImplTest, AnEventNeverReadyGoesAtItsLastTry) {
  sdktest::DebugCapture capture;
  poll.RegisterEvent(ScriptedConnect(false));
  // Runs one pass fewer than the limit, after which the event must still be pending and nothing
  // logged. With a limit of 3, two passes would keep it and the third would drop it.
  for (int pass = 1; pass < CDeviceEvent::MAX_TRIES; ++pass) poll.Process();
  EXPECT_EQ(poll.pendingCount(), 1u);
  EXPECT_TRUE(capture.linesWith(L"number of tries is over MAX TRIES").empty());
  poll.Process();
  EXPECT_EQ(poll.pendingCount(), 0u);
  // The text is matched literally, including the two spaces after the hyphen.
  EXPECT_EQ(capture.linesWith(L"CDeviceEvent::IsValid -  number of tries is over MAX TRIES, invalid event type 1").size(),
            1u);
  EXPECT_EQ(capture.linesWith(L"CDevicePollImpl::Process - reached the end of the event list").size(), 1u);
  EXPECT_EQ(capture.linesWith(L"CDevicePollImpl::Process - event removed, 0 events left").size(), 1u);
}

TEST_F(DevicePollImplTest, NotificationsDuringAPassWaitForItsEnd) {
  // The arrival is never ready, so it stays in the list and shows that a pass goes on to the
  // events behind it.
  poll.RegisterEvent(ScriptedConnect(false));
  poll.RegisterEvent(*disconnectEvent(L"other", F));
  poll.duringPass = [this] {
    poll.RegisterEvent(*disconnectEvent(L"late", E));
    // The late event is already counted while the pass is still running: the two from before and
    // this one.
    EXPECT_EQ(poll.pendingCount(), 3u);
  };
  poll.Process();
  // The removal fired; the late one waits for the next pass.
  EXPECT_EQ(poll.pendingCount(), 2u);
  // Now the late removal is handled too, and just the arrival that is never ready remains.
  // ClearEvents then drops it without waiting for its last try.
  poll.Process();
  EXPECT_EQ(poll.pendingCount(), 1u);
  poll.ClearEvents();
  EXPECT_EQ(poll.pendingCount(), 0u);
}

}  // namespace
