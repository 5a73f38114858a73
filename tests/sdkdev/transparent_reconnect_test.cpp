// Transparent reconnects of a plugged Q5 drive (two volumes and a HID
// interface) on Windows XP, end to end: the strategy forces the drive off the
// bus, the manager absorbs the poll thread's removals and arrivals of it, and
// the listening window hears one update of the strategy's type; failures
// reach the caller's callback, and the last fini ends what still runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "DeviceFixtures.h"
#include "ReconnectFixture.h"
#include "TestSupport.h"
#include "commands/Q5AUXCommands.h"
#include "platform/Machine.h"
#include "platform/PlugAndPlay.h"
#include "reconnect/KAVReconnectStrategies.h"
#include "reconnect/Q5ReconnectStrategies.h"
#include "transport/PrivateExec.h"
#include "vorn/SDKUtils.h"

namespace {

using namespace vorn;
using sdktest::RecordingCallback;
using sdktest::reconnects;
using sdktest::StepReconnect;
using Message = sdktest::WindowRecorder::Message;

// Bit 0 is A, so D and E give 0x08 | 0x10 = 0x18.
constexpr DWORD DRIVE_LETTERS = (1u << ('D' - 'A')) | (1u << ('E' - 'A'));
// Both volumes come back (an administrator's HID arrival is never
// confirmed).
constexpr CTransparentReconnect::ParameterBlock TWO_CONNECTIONS{0, 2, 0, 0};

class TransparentReconnect : public sdktest::ReconnectTest {
 protected:
  std::unique_ptr<CDeviceHandle> handleOf(CUFDImpl& device) {
    return std::make_unique<CDeviceHandle>(&device, true, GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE);
  }
  // The callback is passed as a plain pointer and may be called from another thread, so it has to
  // live until its result has arrived; the tests wait for that before they return.
  std::unique_ptr<CTransparentReconnect> detachAttach(CUFDImpl& device, CStatusCallback* callback) {
    return std::make_unique<CQ5TransparentReconnect>(handleOf(device), device, 60, true, true, callback,
                                                     &TWO_CONNECTIONS);
  }
  // The record after a reconnect: letters, paths and interfaces back.
  static void expectRecordBack(CUFDImpl& device) {
    // The interface types are masked to the two volumes because the return of the HID interface is
    // not awaited. FIPS_POST shows that the reconnect reset the status, and the failed find that
    // the manager has let go of the strategy.
    EXPECT_EQ(device.getDriveLetters(), DRIVE_LETTERS);
    EXPECT_FALSE(device.getStoredPath(PATH_DEFAULT).empty());
    EXPECT_EQ(device.interfaceTypes() & (INTERFACE_REMOVABLE | INTERFACE_CDROM),
              DWORD{INTERFACE_REMOVABLE | INTERFACE_CDROM});
    EXPECT_EQ(device.getFipsStatus(), CUFDImpl::FIPS_POST);
    EXPECT_FALSE(reconnects().find(SERIAL));
  }
};

TEST_F(TransparentReconnect, ADetachAttachCommandIsSeenAsARemovalThenAnArrival) {
  CUFDImpl* device = connect();
  ASSERT_NE(device, nullptr);
  CDeviceHandle handle(device, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  CQ5AUXDetachAttachCmd command(80, 40000, 1);
  ASSERT_TRUE(ExecutePrivateCommand(handle, command));
  handle.close();

  // Both volumes leave with the drive; the first to come back connects it.
  const std::vector<Message> got = recorder().waitFor(3);
  ASSERT_EQ(got.size(), 3u);
  const WPARAM id = got[0].id;
  // The first message's id is expected in all three, so the drive counts as one device throughout.
  // No reconnect is registered here, which is why the departure and the return are announced
  // rather than absorbed.
  EXPECT_EQ(got, (std::vector<Message>{Message{WM_UFD_DISCONNECTED, id, 0}, Message{WM_UFD_CONNECTED, id, 0},
                                       Message{WM_UFD_UPDATED, id, UFD_UPDATE_RECORD}}));
  EXPECT_EQ(device->getDriveLetters(), DRIVE_LETTERS);
}

class BlockingOrNot : public TransparentReconnect, public testing::WithParamInterface<bool> {};

TEST_P(BlockingOrNot, AReconnectIsAnnouncedOnceAndGivesTheRecordBack) {
  const bool block = GetParam();
  CUFDImpl* device = connect();
  ASSERT_NE(device, nullptr);
  RecordingCallback callback;
  // With block set, Register returns after the reconnect has ended; otherwise another thread runs
  // the reconnect and the result may come later. Hence waitResults, which serves both.
  ASSERT_TRUE(reconnects().Register(detachAttach(*device, &callback), SERIAL, block));
  const std::vector<RecordingCallback::Result> results = callback.waitResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].error);
  EXPECT_EQ(results[0].status, STATUS_OK);
  // A blocking reconnect calls back on the registering thread, a threaded one on another thread.
  EXPECT_EQ(results[0].threadId == GetCurrentThreadId(), block);

  const std::vector<Message> got = afterEvents();
  EXPECT_EQ(got, (std::vector<Message>{Message{WM_UFD_UPDATED, got.empty() ? 0 : got[0].id,
                                               UFD_UPDATE_RECONNECTED_Q5}}));
  expectRecordBack(*device);
  // The device object is the same one as before, so pointers a caller holds stay valid across the
  // reconnect.
  EXPECT_EQ(device, this->device());
}

INSTANTIATE_TEST_SUITE_P(Runs, BlockingOrNot, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Blocking" : "Threaded"; });

// A platform-family strategy as its caller builds it (60 s, command flag set,
// a callback, not blocking), and the code its update carries.
struct StrategyCase {
  const char* name;
  // A factory rather than a finished strategy, since the handle and the device exist only once the
  // test is running and Register consumes what it is given.
  std::function<std::unique_ptr<CTransparentReconnect>(std::unique_ptr<CDeviceHandle>, CUFDImpl&, CStatusCallback*)>
      make;
  LPARAM code;
};

// The block is copied into the lambda, so the pointer passed to the strategy refers to storage
// that lives as long as the StrategyCase does. An empty optional becomes a null pointer.
template <class Strategy>
StrategyCase strategyCase(const char* name, std::optional<CTransparentReconnect::ParameterBlock> block, LPARAM code) {
  return {name,
          [block](std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device, CStatusCallback* callback) {
            return std::make_unique<Strategy>(std::move(handle), device, 60, true, true, callback,
                                              block ? &*block : nullptr);
          },
          code};
}

class Strategies : public TransparentReconnect, public testing::WithParamInterface<StrategyCase> {};

TEST_P(Strategies, TheDetachAttachCommandReconnectsTheDriveWithOneUpdateOfItsType) {
  CUFDImpl* device = connect();
  ASSERT_NE(device, nullptr);
  std::mutex mutex;
  std::vector<sim::DetachEvent> detached;
  // The drive may report its detach from another thread, so the list is locked both here and where
  // it is read.
  const auto listener = m_drive.addDetachListener([&](const sim::DetachEvent& event) {
    std::lock_guard lock(mutex);
    detached.push_back(event);
  });
  RecordingCallback callback;
  ASSERT_TRUE(reconnects().Register(GetParam().make(handleOf(*device), *device, &callback), SERIAL, false));
  const std::vector<RecordingCallback::Result> results = callback.waitResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, STATUS_OK);
  const std::vector<Message> got = recorder().waitFor(1);
  ASSERT_FALSE(got.empty());
  // flush returns the messages so far, the one waited for included, so this equality also rules
  // out connected and disconnected messages.
  EXPECT_EQ(recorder().flush(), (std::vector<Message>{Message{WM_UFD_UPDATED, got[0].id, GetParam().code}}));
  expectRecordBack(*device);
  // The listener refers to mutex and detached on this stack frame, so it has to be removed before
  // they go out of scope.
  m_drive.removeDetachListener(listener);
  std::lock_guard lock(mutex);
  ASSERT_EQ(detached.size(), 1u);
  EXPECT_EQ(detached[0].code, 0x101);
  EXPECT_EQ(detached[0].delayMs, 80u);
  EXPECT_EQ(detached[0].flag, 1u);
}

// In the blocks the second number is the count of connections awaited, 2 for both volumes or 1 for
// the first that returns. The third selects the write protection update: 0 for off, 1 for on.
INSTANTIATE_TEST_SUITE_P(
    PlatformFamily, Strategies,
    testing::Values(
        strategyCase<CQ5TransparentReconnect>("NewDomainCount", CTransparentReconnect::ParameterBlock{0, 2, 0, 0},
                                              UFD_UPDATE_RECONNECTED_Q5),
        // Signalled at the connection of the drive's second letter.
        strategyCase<CQ5TransparentReconnectDetachAttach>("DomainsChanged", std::nullopt,
                                                          UFD_UPDATE_RECONNECTED_Q5_DETACH_ATTACH),
        strategyCase<CQ5TransparentReconnectWriteProtection>(
            "WriteProtectionOff", CTransparentReconnect::ParameterBlock{0, 1, 0, 0}, UFD_UPDATE_WRITE_PROTECTION_OFF),
        strategyCase<CQ5TransparentReconnectWriteProtection>(
            "WriteProtectionOn", CTransparentReconnect::ParameterBlock{0, 1, 1, 0}, UFD_UPDATE_WRITE_PROTECTION_ON),
        // Without a block: nothing requested.
        strategyCase<CQ5TransparentReconnectWriteProtection>("WriteProtectionWithoutBlock", std::nullopt,
                                                             UFD_UPDATE_WRITE_PROTECTION_OFF)),
    [](const testing::TestParamInfo<StrategyCase>& info) { return info.param.name; });

// refusedEnables is the number of times the machine turns down enabling the node; back says
// whether the drive is expected to return.
struct NodeSwitchCase {
  const char* name;
  int refusedEnables;
  bool back;
};

class NodeSwitch : public TransparentReconnect, public testing::WithParamInterface<NodeSwitchCase> {};

// One attempt and three retries make four in all. Three refusals are used up before the last
// attempt, which succeeds; a fourth leaves the node disabled, Register returns false and the
// device is forgotten.
TEST_P(NodeSwitch, TheDrivesNodeIsDisabledAndEnabledAgainUpToThreeRetries) {
  CUFDImpl* device = connect();
  ASSERT_NE(device, nullptr);
  platform::Machine::instance().plugAndPlay().setEnableRefusals(GetParam().refusedEnables);
  // As the utilities for other makers' drives run it: no handle, blocking.
  EXPECT_EQ(reconnects().Register(std::make_unique<CTransparentReconnectDisableEnableAnyDevice>(
                                      nullptr, *device, 40, false, true, nullptr, nullptr),
                                  SERIAL, true),
            GetParam().back);
  if (GetParam().back) {
    const std::vector<Message> got = recorder().waitFor(1);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], (Message{WM_UFD_UPDATED, got[0].id, UFD_UPDATE_RECONNECTED}));
    EXPECT_NE(this->device(), nullptr);
  } else {
    EXPECT_EQ(this->device(), nullptr);
  }
  // Holds for the failed case too: a drive that does not return is not announced as disconnected.
  for (const Message& message : recorder().flush()) EXPECT_EQ(message.message, WM_UFD_UPDATED);
}

INSTANTIATE_TEST_SUITE_P(AnyMaker, NodeSwitch,
                         testing::Values(NodeSwitchCase{"Enabled", 0, true},
                                         NodeSwitchCase{"EnabledAtTheThirdRetry", 3, true},
                                         NodeSwitchCase{"LeftDisabled", 4, false}),
                         [](const testing::TestParamInfo<NodeSwitchCase>& info) { return info.param.name; });

TEST_F(TransparentReconnect, ADriveThatStaysAwayIsDroppedUnannounced) {
  CUFDImpl* device = connect();
  ASSERT_NE(device, nullptr);
  RecordingCallback callback;
  // StepReconnect runs the lambda as its forcing step. Here the drive really leaves and nothing
  // plugs it in again, so the wait for the connections runs out.
  ASSERT_TRUE(reconnects().Register(
      std::make_unique<StepReconnect>(*device, 5, &callback, TWO_CONNECTIONS, [this] { return leave(0); }),
      SERIAL, false));
  const std::vector<RecordingCallback::Result> results = callback.waitResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].error);
  EXPECT_EQ(results[0].status, STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(results[0].description, "Device didn't reconnect after detaching");
  EXPECT_FALSE(reconnects().find(SERIAL));
  EXPECT_EQ(this->device(), nullptr);
  EXPECT_TRUE(afterEvents().empty());

  // Back later, it is a new arrival.
  m_plug->attach();
  // The failed reconnect made the SDK forget the drive, so its return is a connection, not an
  // update.
  const std::vector<Message> got = recorder().waitFor(1);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].message, WM_UFD_CONNECTED);
}

TEST_F(TransparentReconnect, AReconnectThatCannotBeForcedFailsAndForgetsTheDrive) {
  CUFDImpl* device = connect();
  ASSERT_NE(device, nullptr);
  RecordingCallback callback;
  // The step reports failure, so there is nothing to wait for. As the call blocks, the callback
  // has run by the time it returns and results can be read without waiting.
  EXPECT_FALSE(reconnects().Register(
      std::make_unique<StepReconnect>(*device, 5, &callback, TWO_CONNECTIONS, [] { return false; }), SERIAL,
      true));
  const std::vector<RecordingCallback::Result> results = callback.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, STATUS_DEVICE_NOT_CONNECTED);
  // Nothing left the bus, but the drive is forgotten as asked.
  EXPECT_EQ(this->device(), nullptr);
  EXPECT_FALSE(reconnects().find(SERIAL));
}

TEST_F(TransparentReconnect, ASecondRegistrationWhileOneRunsIsRejectedAndTheFirstCompletes) {
  CUFDImpl* device = connect();
  ASSERT_NE(device, nullptr);
  RecordingCallback first, second;
  ASSERT_TRUE(reconnects().Register(detachAttach(*device, &first), SERIAL, false));
  // A reconnect that is carried out leaves the status at FIPS_POST. Setting it to 0 as a marker
  // shows that a rejected one does not touch it; the old value is put back afterwards for the one
  // still running.
  const DWORD fips = device->getFipsStatus();
  device->setFipsStatus(0);
  // The serial is the key, so only one reconnect per drive can run. The loser is told at once on
  // the calling thread, and its callback is not called again when the first completes.
  EXPECT_FALSE(reconnects().Register(detachAttach(*device, &second), SERIAL, false));
  const std::vector<RecordingCallback::Result> rejected = second.results();
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_TRUE(rejected[0].error);
  EXPECT_EQ(rejected[0].status, STATUS_COMMUNICATION_FAILURE);
  EXPECT_EQ(rejected[0].threadId, GetCurrentThreadId());
  EXPECT_EQ(device->getFipsStatus(), 0u);
  device->setFipsStatus(fips);

  const std::vector<RecordingCallback::Result> results = first.waitResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, STATUS_OK);
  const std::vector<Message> got = recorder().waitFor(1);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].message, WM_UFD_UPDATED);
  EXPECT_EQ(second.results().size(), 1u);
}

TEST_F(TransparentReconnect, WithoutAPollWindowNoReconnectRunsAndTheCallerHears200) {
  CUFDImpl* device = connect();
  ASSERT_NE(device, nullptr);
  // The confirmed events come from the poll thread, so with it stopped a reconnect could never
  // complete. The refusal has to come before the drive is forced off: it is still attached, the
  // SDK still knows it, and its FIPS status is not FIPS_POST.
  poll().StopPolling();
  RecordingCallback callback;
  EXPECT_FALSE(reconnects().Register(detachAttach(*device, &callback), SERIAL, true));
  const std::vector<RecordingCallback::Result> results = callback.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, STATUS_COMMUNICATION_FAILURE);
  EXPECT_FALSE(reconnects().find(SERIAL));
  EXPECT_TRUE(m_drive.attached());
  EXPECT_NE(this->device(), nullptr);
  EXPECT_NE(device->getFipsStatus(), CUFDImpl::FIPS_POST);
}

// One confirmed event offered to the manager: its kind, its first tick
// relative to the reconnect's start, its letters; whether a registered
// reconnect took it and what it gave to announce.
struct OfferedEvent {
  CTransparentReconnect::EventKind kind;
  // Signed, because an event may be older than the start; -10 means ten milliseconds before it.
  LONG tickAfterStart;
  DWORD letters;
  bool taken;
  CKAVEvent::event_t announced;
};

struct EventSequence {
  const char* name;
  // The tick count at the reconnect's start.
  std::uint64_t startMs;
  std::vector<OfferedEvent> events;
  // The event after which the drive is back, -1 for none.
  int signalledAfter;
};

constexpr auto GONE = CTransparentReconnect::KIND_DISCONNECTION;
constexpr auto BACK = CTransparentReconnect::KIND_CONNECTION;
constexpr DWORD D = 1u << ('D' - 'A');
constexpr DWORD E = 1u << ('E' - 'A');
constexpr CKAVEvent::event_t NOTHING = CKAVEvent::NONE;
constexpr CKAVEvent::event_t Q5 = CKAVEvent::RECONNECTED_Q5;
// 100 ms before the 32-bit tick count starts again at 0. An event 150 ms after the start then has
// tick 50, numerically smaller than the start although it is later.
constexpr std::uint64_t BEFORE_WRAP_MS = (std::uint64_t{1} << 32) - 100;

class EventSequences : public TransparentReconnect, public testing::WithParamInterface<EventSequence> {};

TEST_P(EventSequences, OnlyConnectionsAfterTheDrivesDepartureCountAndTheLastOneIsAnnouncedOnce) {
  const EventSequence& sequence = GetParam();
  platform::Machine::instance().clock().setNow(sequence.startMs);
  CDeviceParams params;
  params.setSerialNumber(SERIAL);
  params.setDriveLetters(D | E);
  params.setInterfaceTypes(INTERFACE_REMOVABLE | INTERFACE_CDROM);
  CUFDImpl device(params);
  // The strategy is never run; it is only put into the manager by pointer while the test plays the
  // poll thread. markStart must follow setNow, since it fixes the moment that the offered ticks
  // are compared with.
  StepReconnect strategy(device, 0, nullptr, TWO_CONNECTIONS, [] { return true; });
  strategy.markStart();
  const DWORD start = GetTickCount();
  reconnects().insert(SERIAL, &strategy);
  // Each round offers one event and then polls the strategy: its time limit is 0, so wait answers
  // at once, and a successful wait uses up the signal. In CountsReached it is OK after event 2 and
  // must not be OK again after event 3.
  for (std::size_t i = 0; i < sequence.events.size(); ++i) {
    const OfferedEvent& offered = sequence.events[i];
    CDeviceParams event;
    event.setSerialNumber(SERIAL);
    event.setDriveLetters(offered.letters);
    event.setInterfaceTypes(offered.letters == D ? INTERFACE_REMOVABLE : INTERFACE_CDROM);
    CKAVEvent::event_t announced = NOTHING;
    // A negative offset becomes a large DWORD, and the unsigned addition wraps to the right tick,
    // so -10 gives the start less ten. Disconnections carry no tick.
    const bool taken = offered.kind == GONE
                           ? reconnects().DeviceDisconnected(SERIAL, event)
                           : reconnects().DeviceConnected(event, announced,
                                                          start + static_cast<DWORD>(offered.tickAfterStart));
    EXPECT_EQ(taken, offered.taken) << "event " << i;
    EXPECT_EQ(announced, offered.announced) << "event " << i;
    // The reconnected event is set once, by the connection that completes it.
    EXPECT_EQ(strategy.wait() == STATUS_OK, static_cast<int>(i) == sequence.signalledAfter) << "event " << i;
  }
  // strategy is a local that the manager knows only by pointer, so it is taken out before it is
  // destroyed. From here on events for the serial are no longer absorbed.
  reconnects().remove(SERIAL);
  if (sequence.signalledAfter >= 0) {
    EXPECT_EQ(device.getDriveLetters(), D | E);
  }
  // No reconnect registered: nothing is taken.
  CKAVEvent::event_t announced = NOTHING;
  EXPECT_FALSE(reconnects().DeviceConnected(params, announced, start));
  EXPECT_FALSE(reconnects().DeviceDisconnected(SERIAL, params));
}

// With TWO_CONNECTIONS the second connection that counts announces Q5. A connection offered before
// the drive has left, or with a tick before the start, is still taken but not counted: in
// TickBeforeTheStart the ones at 20 and 30 complete it, not those at -10 and 20. In
// ExtraDisconnection a second departure changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Manager, EventSequences,
    testing::Values(
        EventSequence{"CountsReached",
                      0x10000,
                      {{GONE, 0, D, true, NOTHING},
                       {BACK, 10, D, true, NOTHING},
                       {BACK, 20, E, true, Q5},
                       {BACK, 30, E, true, NOTHING}},
                      2},
        EventSequence{"ConnectionBeforeTheDeparture",
                      0x10000,
                      {{BACK, 10, D, true, NOTHING},
                       {GONE, 0, D | E, true, NOTHING},
                       {BACK, 20, D, true, NOTHING},
                       {BACK, 30, E, true, Q5}},
                      3},
        EventSequence{"TickBeforeTheStart",
                      0x10000,
                      {{GONE, 0, D | E, true, NOTHING},
                       {BACK, -10, D, true, NOTHING},
                       {BACK, 20, D, true, NOTHING},
                       {BACK, 30, E, true, Q5}},
                      3},
        EventSequence{"ExtraDisconnection",
                      0x10000,
                      {{GONE, 0, D, true, NOTHING},
                       {GONE, 0, E, true, NOTHING},
                       {BACK, 20, D, true, NOTHING},
                       {BACK, 30, E, true, Q5}},
                      3},
        EventSequence{"AcrossTheTickWrap",
                      BEFORE_WRAP_MS,
                      {{GONE, 0, D | E, true, NOTHING}, {BACK, 150, D, true, NOTHING}, {BACK, 200, E, true, Q5}},
                      2},
        EventSequence{"NeverBack", 0x10000, {{GONE, 0, D | E, true, NOTHING}, {BACK, -10, D, true, NOTHING}}, -1}),
    [](const testing::TestParamInfo<EventSequence>& info) { return info.param.name; });

TEST_F(TransparentReconnect, AfterACdEjectTheDriveShowsWhatCameBack) {
  CDeviceParams params;
  params.setSerialNumber(SERIAL);
  params.setDriveLetters(D | E);
  params.setInterfaceTypes(INTERFACE_REMOVABLE | INTERFACE_CDROM);
  params.setFirmwareVersion(CVersion(L"4.30"));
  CUFDImpl device(params);
  CTransparentReconnectCDEject strategy(nullptr, device, 0, false, true, nullptr);
  // An administrator on XP waits for one disconnection and one connection.
  EXPECT_EQ(strategy.expectedCounts(), (CTransparentReconnect::Counts{1, 1}));
  strategy.markStart();
  reconnects().insert(SERIAL, &strategy);
  EXPECT_TRUE(reconnects().DeviceDisconnected(SERIAL, params));
  CDeviceParams back;
  back.setSerialNumber(SERIAL);
  back.setDriveLetters(E);
  back.setInterfaceTypes(INTERFACE_CDROM);
  // A different firmware version from the 4.30 set above shows that the record takes over what the
  // returning drive reports.
  back.setFirmwareVersion(CVersion(L"4.50"));
  CKAVEvent::event_t announced = NOTHING;
  EXPECT_TRUE(reconnects().DeviceConnected(back, announced, GetTickCount()));
  EXPECT_EQ(announced, CKAVEvent::RECONNECTED_CD_EJECT);
  // The volume that came back keeps its letter.
  EXPECT_EQ(device.getDriveLetters(), E);
  EXPECT_EQ(device.getFirmwareVersion(), CVersion(L"4.50"));
  // A drive that comes back whole brings its other volume before the
  // reconnect ends: both letters stay.
  back.setDriveLetters(D);
  back.setInterfaceTypes(INTERFACE_REMOVABLE);
  // The reconnect completed with the first connection, so this one adds its letter to the record
  // and announces nothing; clearing the variable makes that visible.
  announced = NOTHING;
  EXPECT_TRUE(reconnects().DeviceConnected(back, announced, GetTickCount()));
  reconnects().remove(SERIAL);
  EXPECT_EQ(announced, NOTHING);
  EXPECT_EQ(device.getDriveLetters(), D | E);
}

// The non-admin switch learns its connections at the drive's first HID
// connection: its LUN count + 1, or, when the count cannot be read, never.
struct LunCountCase {
  const char* name;
  bool traits;
  // The connection (of removable, HID, HID) that completes it, -1 for none.
  int signalledAt;
};

class NonAdminSignal : public TransparentReconnect, public testing::WithParamInterface<LunCountCase> {};

TEST_P(NonAdminSignal, TheConnectionsAwaitedAreTheLunCountAndOne) {
  sdktest::FakeTraits traits;  // one LUN
  CDeviceParams params = sdktest::record(SERIAL, D, GetParam().traits ? &traits : nullptr);
  params.setInterfaceTypes(INTERFACE_REMOVABLE);
  CUFDImpl device(params);
  // One LUN plus one makes two connections: the removable one at index 0 and the first HID one at
  // index 1, which learns the count and completes it. The second HID connection is still taken but
  // announces nothing.
  CQ5TransparentReconnectNonAdmin strategy(device, 0, nullptr);
  strategy.markStart();
  reconnects().insert(SERIAL, &strategy);
  sdktest::DebugCapture log;
  EXPECT_TRUE(reconnects().DeviceDisconnected(SERIAL, params));
  const DWORD types[] = {INTERFACE_REMOVABLE, INTERFACE_HID, INTERFACE_HID};
  for (int i = 0; i < 3; ++i) {
    CDeviceParams back = sdktest::record(SERIAL, types[i] == INTERFACE_HID ? 0 : D);
    back.setInterfaceTypes(types[i]);
    CKAVEvent::event_t announced = NOTHING;
    EXPECT_TRUE(reconnects().DeviceConnected(back, announced, GetTickCount())) << i;
    EXPECT_EQ(announced, i == GetParam().signalledAt ? CKAVEvent::RECONNECTED_Q5_NON_ADMIN : NOTHING) << i;
  }
  reconnects().remove(SERIAL);
  EXPECT_EQ(strategy.wait() == STATUS_OK, GetParam().signalledAt >= 0);
  // Without traits the count is tried again at each of the two HID connections, hence two log
  // lines.
  EXPECT_EQ(log.linesWith(L"Failed to get luns number from device after HID connect event").size(),
            GetParam().traits ? 0u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Q5NonAdmin, NonAdminSignal,
                         testing::Values(LunCountCase{"LunCountRead", true, 1},
                                         LunCountCase{"LunCountUnreadable", false, -1}),
                         [](const testing::TestParamInfo<LunCountCase>& info) { return info.param.name; });

// Registers a blocking reconnect from the poll thread, where the events that
// would end it are delivered.
class BlockingRegistrar : public CEventSubject::observer_type {
 public:
  explicit BlockingRegistrar(RecordingCallback& callback) : m_callback(callback) {}
  void update(CKAVSDK&, const CUFD& device, const CKAVEvent::event_t*) override {
    // Waiting here would hold up the poll thread, the very thread that has to deliver the events
    // ending the wait. Register must therefore refuse; m_done is set after it returns, with the
    // answer already stored.
    CUFDImpl& impl = *device.getImpl();
    m_answer = reconnects().Register(
        std::make_unique<StepReconnect>(impl, 60, &m_callback, TWO_CONNECTIONS, [] { return true; }),
        impl.serialNumber(), true);
    m_done.set();
  }
  bool answer() {
    m_done.wait(60000);
    return m_answer;
  }

 private:
  RecordingCallback& m_callback;
  // Starts as true, so that a notification that never arrives fails the test: answer() then
  // returns true after its wait runs out, where false is expected.
  std::atomic<bool> m_answer{true};
  CEvent m_done{true, false};
};

TEST_F(TransparentReconnect, ABlockingRegistrationFromAnObserverIsRefusedAtOnce) {
  CUFDImpl* device = connect();
  ASSERT_NE(device, nullptr);
  sdktest::DebugCapture log;
  RecordingCallback callback;
  BlockingRegistrar registrar(callback);
  CEventSubjectSingleton::instance().attach(CKAVEvent::SECURE_AREA_OPENED, &registrar);
  ASSERT_TRUE(CSDKUtils::notifyTransparentReconnect(SERIAL, CKAVEvent::SECURE_AREA_OPENED, 0));
  EXPECT_FALSE(registrar.answer());
  // The subject was given the observer as a plain pointer, so it is detached before registrar goes
  // out of scope.
  CEventSubjectSingleton::instance().detach(&registrar);
  const std::vector<RecordingCallback::Result> results = callback.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, STATUS_COMMUNICATION_FAILURE);
  EXPECT_FALSE(log.linesWith(L"kav_assert").empty());
  EXPECT_FALSE(reconnects().find(SERIAL));
}

TEST_F(TransparentReconnect, TheLastFiniEndsARunningReconnect) {
  CUFDImpl* device = connect();
  ASSERT_NE(device, nullptr);
  RecordingCallback callback;
  CEvent started(true, false);
  // The limit of 6000, against 5 in the tests above, keeps the reconnect from running out by
  // itself, so it is fini that ends it. The step sets started after the drive has left.
  ASSERT_TRUE(reconnects().Register(std::make_unique<StepReconnect>(*device, 6000, &callback, TWO_CONNECTIONS,
                                                                    [&] {
                                                                      leave(0);
                                                                      return started.set();
                                                                    }),
                                    SERIAL, false));
  // Without this wait fini might come before the reconnect's thread has begun, and a different
  // path would be tested.
  ASSERT_TRUE(started.wait(60000));
  SDK::fini();
  // Ended and joined before fini returned.
  const std::vector<RecordingCallback::Result> results = callback.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(reconnects().find(SERIAL));
  // Makes up for the initialisation that fini ended, so that what follows this test finds the SDK
  // running again.
  ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
}

}  // namespace
