// The device list and pool, in the world where Windows reports one volume's
// loss as a drive's removal: Windows XP SP2 without administrator rights (no
// privileges). Other worlds run in child processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "DeviceFixtures.h"
#include "TestSupport.h"
#include "core/StringCrc.h"
#include "core/UFDImpl.h"
#include "discovery/EventSubject.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "vorn/SDK.h"

namespace {

using namespace vorn;
using platform::OsProfile;
using sdktest::FakeTraits;
using sdktest::letterBit;

// Works on its own copy, so the profile passed in keeps its administrator flag.
OsProfile asUser(OsProfile profile) {
  profile.administrator = false;
  return profile;
}

// The machine is reset first so that the SDK starts in the given world.
void startSdk(const OsProfile& profile) {
  platform::Machine::instance().reset(profile);
  ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
}

CEventSubject& deviceList() { return CEventSubjectSingleton::instance(); }

class DeviceListTest : public testing::Test {
 protected:
  // The SDK is started once for the whole suite, so these tests share one world and one device
  // list.
  static void SetUpTestSuite() { startSdk(asUser(OsProfile::windowsXP(2))); }
  void SetUp() override {
    // Rejects serials that begin with "BAD"; starting rfind at position 0 makes it a prefix test.
    traits.acceptsSerial = [](LPCWSTR serial) { return std::wstring(serial).rfind(L"BAD", 0) != 0; };
  }
  // The list is a singleton that outlives the fixture, while the records point to the fixture's
  // traits. Clearing it here leaves no drive behind for the next test.
  void TearDown() override { deviceList().clear(); }

  CDeviceParams record(const std::wstring& serial, DWORD letters) {
    return sdktest::record(serial, letters, &traits);
  }
  // The answer is 1 for a drive that arrived, 3 for a known drive that gained a volume and 0 when
  // nothing was accepted.
  int connect(const std::wstring& serial, DWORD letters) {
    CDeviceParams params = record(serial, letters);
    return deviceList().DeviceConnected(params, 0);
  }
  // The answer is 2 when the drive is gone, 3 when it lost just one volume and 0 when no connected
  // drive matches.
  int disconnect(const std::wstring& serial, DWORD letters) {
    CDeviceParams params = record(serial, letters);
    return deviceList().DeviceDisconnected(params);
  }
  // Looks among the connected drives only. A drive that has left is not found here, although
  // findDevice still returns its pooled object.
  static bool isConnected(const wchar_t* serial) {
    return deviceList().findDeviceBySerialCrc(CalcStringCrc(serial)) != nullptr;
  }
  // Finds pooled drives as well as connected ones. If nothing matches, the test is marked as
  // failed and an empty device is returned.
  CUFD find(const std::wstring& serial, DWORD letters = 0) {
    CUFD found;
    EXPECT_TRUE(deviceList().findDevice(record(serial, letters), found));
    return found;
  }

  FakeTraits traits;
};

constexpr DWORD E = letterBit(L'E');
constexpr DWORD F = letterBit(L'F');
constexpr DWORD G = letterBit(L'G');
constexpr DWORD Y = letterBit(L'Y');
constexpr DWORD Z = letterBit(L'Z');

TEST_F(DeviceListTest, AnswersOfConnectionsAndDisconnections) {
  struct Step {
    bool connect;
    const wchar_t* serial;
    DWORD letters;
    int answer;
  };
  // The steps run in order on an empty list, then the serials are looked up. Removals without a
  // serial are matched by letter. With E and F, losing F answers 3 and the drive stays, whereas
  // losing E, the first letter, answers 2 and the whole drive goes. With Y and Z, losing Z answers
  // 3, and losing Y after that answers 2.
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<const wchar_t*> connected;
    std::vector<const wchar_t*> gone;
  } cases[] = {
      {"connect, leave, come back", {{true, L"A", E, 1}, {false, L"A", E, 2}, {true, L"A", E, 1}}, {L"A"}, {}},
      {"a second volume updates", {{true, L"A", E, 1}, {true, L"A", F, 3}}, {L"A"}, {}},
      {"the last of two volumes leaves", {{true, L"A", E | F, 1}, {false, L"", F, 3}}, {L"A"}, {}},
      {"the first of two volumes leaves", {{true, L"A", E | F, 1}, {false, L"", E, 2}}, {}, {L"A"}},
      {"Z is the last volume too", {{true, L"A", Y | Z, 1}, {false, L"", Z, 3}, {false, L"", Y, 2}}, {}, {L"A"}},
      {"a removal by serial", {{true, L"A", E, 1}, {false, L"A", 0, 2}}, {}, {L"A"}},
      {"an unknown drive leaves", {{true, L"A", E, 1}, {false, L"X", G, 0}}, {L"A"}, {}},
      {"no serial number", {{true, L"", E, 0}}, {}, {}},
      {"a serial the traits reject", {{true, L"BAD1", E, 0}}, {}, {L"BAD1"}},
      // A keeps F after losing it; B now has F, and B is the drive that leaves.
      {"a stale letter",
       {{true, L"A", E | F, 1}, {false, L"", F, 3}, {true, L"B", F, 1}, {false, L"", F, 2}},
       {L"A"},
       {L"B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& step : c.steps)
      EXPECT_EQ(step.connect ? connect(step.serial, step.letters) : disconnect(step.serial, step.letters),
                step.answer);
    for (const wchar_t* serial : c.connected) EXPECT_TRUE(isConnected(serial)) << serial;
    for (const wchar_t* serial : c.gone) EXPECT_FALSE(isConnected(serial)) << serial;
    // Later cases use the serial A again and expect its first connection to answer 1 without
    // leftovers from this case.
    deviceList().clear();
  }
}

TEST_F(DeviceListTest, ARejectedSerialIsLogged) {
  sdktest::DebugCapture capture;
  EXPECT_EQ(connect(L"BAD2", E), 0);
  // The message is compared literally, so a change to its wording must be made here too.
  EXPECT_EQ(capture.linesWith(L"CKAVSDK::DeviceConnected - wierd serial number, not in the context of transparent "
                              L"reconnection")
                .size(),
            1u);
}

TEST_F(DeviceListTest, ADriveThatComesBackGetsItsObjectAgain) {
  traits.serviceIds = {20};
  ASSERT_EQ(connect(L"A", E), 1);
  // Taken before the removal, so that the later lookups can be compared with the very same object.
  const CUFD before = find(L"A");
  CKAVAPI* service = before.getImpl()->queryService(MakeServiceName(20));

  ASSERT_EQ(disconnect(L"A", E), 2);
  // The removed drive is still found by its serial, but it reports that it is not connected and
  // has no letters.
  const CUFD pooled = find(L"A");
  EXPECT_EQ(pooled, before);
  EXPECT_EQ(pooled.getImpl()->getConnectionStatus(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(pooled.getImpl()->getDriveLetters(), 0u);
  EXPECT_FALSE(isConnected(L"A"));

  // Comes back under another letter and with a new firmware version. These two must be refreshed
  // while the object and its service stay the same; the single registration shows that the
  // services were not set up again.
  CDeviceParams back = record(L"A", F);
  back.setFirmwareVersion(CVersion(L"4.3"));
  ASSERT_EQ(deviceList().DeviceConnected(back, 0), 1);
  const CUFD after = find(L"A");
  EXPECT_EQ(after, before);
  EXPECT_EQ(after.getImpl()->getConnectionStatus(), STATUS_OK);
  EXPECT_EQ(after.getImpl()->getDriveLetters(), F);
  EXPECT_EQ(after.getImpl()->getFirmwareVersion(), CVersion(L"4.3"));  // no privilege O: the record's
  EXPECT_EQ(after.getImpl()->queryService(MakeServiceName(20)), service);
  EXPECT_EQ(traits.registrations, 1);
}

TEST_F(DeviceListTest, FindsByLettersWhenTheRecordHasNoSerial) {
  ASSERT_EQ(connect(L"A", E), 1);
  ASSERT_EQ(connect(L"B", G), 1);
  // With an empty serial the letters decide, and G belongs to B.
  EXPECT_EQ(find(L"", G), find(L"B"));
  CUFD none;
  // F belongs to neither drive, and an unknown serial without letters gives nothing to match.
  EXPECT_FALSE(deviceList().findDevice(record(L"", F), none));
  EXPECT_FALSE(deviceList().findDevice(record(L"C", 0), none));
}

class RecordingObserver : public CKAVSDK::observer_type {
 public:
  // Copies the serial and the event number, so the results can be compared after the call has
  // returned.
  void update(CKAVSDK&, const CUFD& device, const CKAVEvent::event_t* event) override {
    seen.emplace_back(device.getImpl()->serialNumber(), *event);
  }
  std::vector<std::pair<std::wstring, int>> seen;
};

TEST_F(DeviceListTest, ReplaysConnectedDrivesAndNotifiesEvents) {
  // B arrives before A, but the replay below is expected to give A first, so it does not follow
  // the order of arrival. C has left again and must not be replayed.
  ASSERT_EQ(connect(L"B", G), 1);
  ASSERT_EQ(connect(L"A", E), 1);
  ASSERT_EQ(connect(L"C", F), 1);
  ASSERT_EQ(disconnect(L"C", F), 2);

  RecordingObserver observer;
  deviceList().replayDevices(observer);
  EXPECT_EQ(observer.seen, (std::vector<std::pair<std::wstring, int>>{{L"A", 1}, {L"B", 1}}));

  observer.seen.clear();
  // Attached to event 5 alone, so event 6 for the same drive leaves no entry. The observer is
  // detached before it goes out of scope, because the list was given its address.
  deviceList().attach(CKAVEvent::event_t{5}, &observer);
  deviceList().notifyEvent(find(L"B").getImpl(), CKAVEvent::event_t{5});
  deviceList().notifyEvent(find(L"B").getImpl(), CKAVEvent::event_t{6});
  deviceList().detach(&observer);
  EXPECT_EQ(observer.seen, (std::vector<std::pair<std::wstring, int>>{{L"B", 5}}));
}

// The poll thread and a reconnect's thread change the lists at once.
TEST_F(DeviceListTest, ListsSurviveConcurrentChanges) {
  // Each thread has its own serial and letter. Whatever the other thread does, the answers must
  // therefore be 1 and 2 in all 300 rounds, with the drive found in between.
  auto churn = [this](const wchar_t* serial, DWORD letters) {
    for (int i = 0; i < 300; ++i) {
      EXPECT_EQ(connect(serial, letters), 1);
      CUFD found;
      EXPECT_TRUE(deviceList().findDevice(record(serial, 0), found));
      EXPECT_EQ(disconnect(serial, letters), 2);
    }
  };
  std::thread poll(churn, L"A", E);
  std::thread reconnect(churn, L"B", G);
  poll.join();
  reconnect.join();
  EXPECT_FALSE(isConnected(L"A"));
  EXPECT_FALSE(isConnected(L"B"));
  // A is no longer connected at this point, so it is the pooled object that is found.
  EXPECT_EQ(find(L"A").getImpl()->serialNumber(), L"A");
}

// Which worlds take the loss of the last of two volumes for one volume.
void reportLossOfLastVolume(const OsProfile& profile) {
  // Runs in a child process, which can start the SDK in a world of its own. The answer goes to
  // stderr, where the parent matches it, and the exit ends the child before it returns to the
  // test.
  startSdk(profile);
  FakeTraits traits;
  CDeviceParams connected = sdktest::record(L"A", E | F, &traits);
  deviceList().DeviceConnected(connected, 0);
  CDeviceParams removed = sdktest::record(L"", F, &traits);
  std::fprintf(stderr, "answer=%d\n", deviceList().DeviceDisconnected(removed));
  std::exit(0);
}

TEST(DeviceListWorlds, PartialRemovalNeedsWindows2000ToVistaWithoutPassThrough) {
  // In this style the child runs the test program afresh and does not inherit the parent's threads
  // and started SDK.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Answer 3 means that one volume was lost, 2 that the drive was taken as gone. On XP SP2 the
  // administrator flag alone turns 3 into 2, and a Vista user gets 2 without it.
  const struct {
    const char* world;
    OsProfile profile;
    int answer;
  } worlds[] = {
      {"XP SP2 user", asUser(OsProfile::windowsXP(2)), 3},
      {"XP SP2 administrator", OsProfile::windowsXP(2), 2},
      {"2000 SP4 user", asUser(OsProfile::windows2000(4)), 3},
      {"2003 user", asUser(OsProfile::windowsServer2003()), 3},
      {"Vista user", asUser(OsProfile::windowsVista()), 2},
  };
  for (const auto& w : worlds)
    EXPECT_EXIT(reportLossOfLastVolume(w.profile), testing::ExitedWithCode(0), "answer=" + std::to_string(w.answer))
        << w.world;
}

}  // namespace
