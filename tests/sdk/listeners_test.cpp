// Listeners and the listening manager against windows of a pumping thread:
// which message each event type posts, filters, ids, and what stopping
// waits for.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceFixtures.h"
#include "WindowRecorder.h"
#include "core/SimpleSingleton.h"
#include "discovery/DeviceListener.h"
#include "discovery/EventSubject.h"
#include "discovery/WMListeningMgr.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "platform/WindowManager.h"
#include "vorn/Event.h"
#include "vorn/SDK.h"
#include "vorn/WMListening.h"

namespace {

using namespace vorn;
using sdktest::FakeTraits;
using sdktest::WindowRecorder;
using Message = WindowRecorder::Message;

CEventSubject& subject() { return CEventSubjectSingleton::instance(); }
// The second template argument is part of the type: another number would name a different
// instantiation with its own instance.
CWMListeningMgr& manager() { return TSimpleSingleton<CWMListeningMgr, 1>::instance(); }

// Refuses the devices of one serial number.
class RefuseSerial : public IDeviceFilter {
 public:
  explicit RefuseSerial(std::wstring serial) : m_serial(std::move(serial)) {}
  // Callers hold filters through const pointers but accept is not const, so a copy is what can be
  // asked. The new object belongs to whoever called clone.
  IDeviceFilter* clone() const override { return new RefuseSerial(*this); }
  bool accept(const CUFD& device) override { return device.getImpl()->serialNumber() != m_serial; }

 private:
  std::wstring m_serial;
};

// Each test starts with an initialised SDK on a reset machine and without windows of earlier
// tests. The resets come before init, so the SDK starts up on the new state.
class Listeners : public testing::Test {
 protected:
  void SetUp() override {
    platform::WindowManager::instance().reset();
    platform::Machine::instance().reset(platform::OsProfile::windowsXP(2));
    ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
  }
  void TearDown() override { SDK::fini(); }

  // Reports a drive straight to the subject, then looks it up by the same record to get the handle
  // that listeners see. The checks are EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  CUFD connect(const std::wstring& serial) {
    CDeviceParams record = sdktest::record(serial, 0, &traits);
    EXPECT_EQ(subject().DeviceConnected(record, 0), CKAVEvent::CONNECTED);
    CUFD device;
    EXPECT_TRUE(subject().findDevice(record, device));
    return device;
  }
  // Adds the window and waits for the replay of the `present` drives.
  static std::vector<Message> listen(WindowRecorder& recorder, std::size_t present,
                                     const IDeviceFilter* filter = nullptr) {
    // Drives the filter refuses are not replayed, so `present` must count only the accepted ones.
    WMListening::addListener(recorder.window(), filter);
    return recorder.waitFor(present);
  }

  // Records keep the address of this object. As a member it is destroyed only after TearDown has
  // run fini.
  FakeTraits traits;
};

TEST_F(Listeners, EachEventTypePostsItsMessage) {
  const CUFD device = connect(L"A");
  WindowRecorder recorder;
  CWMListeningMgr::CHWNDListener listener(recorder.window(), nullptr);
  // Its own registration replays the drive first.
  ASSERT_EQ(recorder.waitFor(1).size(), 1u);
  // The observer is called by hand below and never attached to the subject, so each message comes
  // from exactly one update call.
  CDeviceListenerImpl observer(listener);
  const DWORD id = manager().getCUFDId(device);
  // Types 5 to 12 post WM_UFD_UPDATED with the type less 4, so 9 gives 5. Types 13 to 17 share the
  // numbers 3, 4 and 5 with earlier ones. 0 and 18 lie just outside the range and post nothing.
  const struct {
    int type;
    std::optional<Message> posted;
  } cases[] = {
      {1, Message{WM_UFD_CONNECTED, id, 0}},   {2, Message{WM_UFD_DISCONNECTED, id, 0}},
      {3, Message{WM_UFD_UPDATED, id, 0}},     {4, Message{WM_UFD_EVENT4, id, 0}},
      {5, Message{WM_UFD_UPDATED, id, 1}},     {6, Message{WM_UFD_UPDATED, id, 2}},
      {7, Message{WM_UFD_UPDATED, id, 3}},     {8, Message{WM_UFD_UPDATED, id, 4}},
      {9, Message{WM_UFD_UPDATED, id, 5}},     {10, Message{WM_UFD_UPDATED, id, 6}},
      {11, Message{WM_UFD_UPDATED, id, 7}},    {12, Message{WM_UFD_UPDATED, id, 8}},
      {13, Message{WM_UFD_UPDATED, id, 5}},    {14, Message{WM_UFD_UPDATED, id, 5}},
      {15, Message{WM_UFD_UPDATED, id, 3}},    {16, Message{WM_UFD_UPDATED, id, 4}},
      {17, Message{WM_UFD_UPDATED, id, 5}},    {0, std::nullopt},
      {18, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Flushing before clearing lets messages still on their way arrive first; otherwise the replay
    // or the last case could be counted in this one.
    recorder.flush();
    recorder.clear();
    const auto type = static_cast<CKAVEvent::event_t>(c.type);
    observer.update(subject(), device, &type);
    const std::vector<Message> posted = recorder.flush();
    if (c.posted)
      EXPECT_EQ(posted, std::vector<Message>{*c.posted});
    else
      EXPECT_TRUE(posted.empty());
  }
}

// The replay comes in the order of connection, and a drive's id belongs to the drive, not to the
// window: every listener is given the same number.
TEST_F(Listeners, NewWindowsGetThePresentDrivesAndKeepTheirIds) {
  const CUFD a = connect(L"A");
  const CUFD b = connect(L"B");
  WindowRecorder first;
  const std::vector<Message> replayed = listen(first, 2);
  ASSERT_EQ(replayed.size(), 2u);
  EXPECT_EQ(replayed[0].message, WM_UFD_CONNECTED);
  EXPECT_EQ(replayed[1].message, WM_UFD_CONNECTED);
  CUFD found;
  ASSERT_TRUE(WMListening::getCUFD(static_cast<DWORD>(replayed[0].id), found));
  EXPECT_EQ(found, a);
  ASSERT_TRUE(WMListening::getCUFD(static_cast<DWORD>(replayed[1].id), found));
  EXPECT_EQ(found, b);

  WindowRecorder second;
  // Compares whole messages, so the ids and their order must both agree with the first window's
  // replay.
  EXPECT_EQ(listen(second, 2), replayed);
  subject().notify(CKAVEvent::DISCONNECTED, a);
  const Message left{WM_UFD_DISCONNECTED, replayed[0].id, 0};
  // The record still holds the replay, so the new message is the last one.
  EXPECT_EQ(first.flush().back(), left);
  EXPECT_EQ(second.flush().back(), left);
  WMListening::removeListener(first.window());
  WMListening::removeListener(second.window());
}

TEST_F(Listeners, ARefusingFilterKeepsItsDevicesAway) {
  connect(L"A");
  const CUFD b = connect(L"B");
  WindowRecorder recorder;
  const RefuseSerial refuseA(L"A");
  // Two drives are present but only B passes the filter, so the replay to wait for is one message.
  const std::vector<Message> replayed = listen(recorder, 1, &refuseA);
  subject().notify(CKAVEvent::UPDATED, b);
  const std::vector<Message> all = recorder.flush();
  // One replayed connection and one update, both for B. A message about A would make it three.
  ASSERT_EQ(all.size(), 2u);
  CUFD found;
  ASSERT_TRUE(WMListening::getCUFD(static_cast<DWORD>(all[0].id), found));
  EXPECT_EQ(found, b);
  EXPECT_EQ(all[1], (Message{WM_UFD_UPDATED, all[0].id, 0}));
  WMListening::removeListener(recorder.window());
}

TEST_F(Listeners, AWindowAddedTwiceGetsEachEventOnce) {
  const CUFD a = connect(L"A");
  WindowRecorder twice;
  // Both threads add the same window at once, so the check for a duplicate has to hold under a
  // race as well as for calls in sequence.
  std::thread other([&] { WMListening::addListener(twice.window(), nullptr); });
  WMListening::addListener(twice.window(), nullptr);
  other.join();
  // Queued after both additions: once it has its replay, theirs came too.
  WindowRecorder later;
  listen(later, 1);
  subject().notify(CKAVEvent::UPDATED, a);
  const std::vector<Message> all = twice.flush();
  // One replay and one update. A second registration would have doubled both and given four.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].message, WM_UFD_CONNECTED);
  EXPECT_EQ(all[1].message, WM_UFD_UPDATED);
  WMListening::removeListener(twice.window());
  WMListening::removeListener(later.window());
}

TEST_F(Listeners, NothingReachesARemovedOrDestroyedWindow) {
  const CUFD a = connect(L"A");
  WindowRecorder removed;
  WindowRecorder destroyed;
  WindowRecorder kept;
  listen(removed, 1);
  listen(destroyed, 1);
  listen(kept, 1);
  WMListening::removeListener(removed.window());
  // Removing a window that is no longer listed does nothing.
  WMListening::removeListener(removed.window());
  // This window is destroyed while still registered, so the notification below meets a dead handle
  // and must still reach `kept`.
  destroyed.destroyWindow();
  subject().notify(CKAVEvent::DISCONNECTED, a);
  // Only the replay from before the removal; `kept` has its replay and the disconnection.
  EXPECT_EQ(removed.flush().size(), 1u);
  EXPECT_EQ(kept.flush().size(), 2u);
  WMListening::removeListener(destroyed.window());
  WMListening::removeListener(kept.window());
}

TEST_F(Listeners, UnknownIdsNameNoDevice) {
  CUFD device;
  EXPECT_FALSE(WMListening::getCUFD(0, device));
  EXPECT_FALSE(WMListening::getCUFD(0xFFFFFFFF, device));
  // A handle that was never added is ignored, as a repeated removal is.
  WMListening::removeListener(reinterpret_cast<HWND>(0x1234));
}

// The table of ids is emptied by fini but the numbering goes on. A window that kept an old id
// across a restart gets no device for it, not a wrong one.
TEST_F(Listeners, IdsOutliveTheLastFiniAndAreNotReused) {
  const CUFD a = connect(L"A");
  const DWORD before = manager().getCUFDId(a);
  SDK::fini();
  CUFD found;
  EXPECT_FALSE(WMListening::getCUFD(before, found));
  // This second init is paired with the fini in TearDown.
  ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
  const CUFD again = connect(L"A");
  const DWORD after = manager().getCUFDId(again);
  EXPECT_GT(after, before);
  EXPECT_FALSE(WMListening::getCUFD(before, found));
  ASSERT_TRUE(WMListening::getCUFD(after, found));
  EXPECT_EQ(found, again);
}

// Holds an update until released.
class HoldingListener : public CDeviceListener {
 public:
  // Stops here, while the events and overrides of this class still exist; by the time the base
  // destructor runs they are gone.
  ~HoldingListener() override { stopListening(); }
  void onDeviceConnected(const CUFD&) override {}
  void onDeviceDisconnected(const CUFD&) override {}
  void onDeviceUpdated(const CUFD&, unsigned) override {
    entered.set();
    release.wait();
    // Set only after the wait, so a true value proves that the callback ran to its end.
    finished = true;
  }
  CEvent entered{true, false};
  CEvent release{true, false};
  std::atomic<bool> finished{false};
};

// Two threads meet: the notifier is held inside the callback while the stopper detaches the same
// observer. The detach may return only when the callback has, or the observer could be destroyed
// under a running call.
TEST_F(Listeners, StoppingWaitsForAnUpdateUnderWay) {
  const CUFD a = connect(L"A");
  HoldingListener listener;
  CDeviceListenerImpl observer(listener);
  subject().attach(CKAVEvent::UPDATED, &observer);
  std::thread notifier([&] { subject().notify(CKAVEvent::UPDATED, a); });
  // The stopper starts only once the callback is entered. An earlier detach could finish at once
  // and prove nothing.
  ASSERT_TRUE(listener.entered.wait(20000));
  CEvent stopped(true, false);
  std::thread stopper([&] {
    subject().detach(&observer);
    stopped.set();
  });
  // Held in update, the detach cannot finish.
  EXPECT_FALSE(stopped.wait(200));
  listener.release.set();
  ASSERT_TRUE(stopped.wait(20000));
  // Read after `stopped` is set, hence after detach returned; the callback must have finished by
  // then.
  EXPECT_TRUE(listener.finished);
  stopper.join();
  notifier.join();
}

}  // namespace
