// The notification window on Windows 98, which announces volumes by drive
// letter masks only: what a broadcast makes, and what it must not.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceFixtures.h"
#include "TestSupport.h"
#include "core/SimpleSingleton.h"
#include "discovery/DevicePollWinHID.h"
#include "discovery/EventSubject.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "platform/DeviceNotifier.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "platform/PlugAndPlay.h"
#include "platform/WindowManager.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"

namespace {

using namespace vorn;

// Sends drive letter broadcasts to a poll window on the test thread and checks the events it
// queues and the lines it logs. The suite sets the machine to Windows 98 once; each test then
// plugs a drive, opens the window, empties its queue and enters a matching device record by hand.
// A broadcast shows up in pendingCount and in the log, and after Process the observer holds what
// came of it. The log capture is static and shared by the tests, so SetUp clears it.
constexpr DWORD bit(WCHAR letter) { return DWORD{1} << (letter - L'A'); }

// The window lives on the test thread, which sends it the broadcasts.
class Windows98Poll : public CDevicePollWinHID {
 public:
  LRESULT broadcast(WPARAM event, DWORD unitMask, WORD flags) {
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = unitMask;
    volume.dbcv_flags = flags;
    // SendMessageW returns only after the window has handled the message, so the structure on the
    // stack outlives its use and a test can check the queue at once.
    return SendMessageW(pollWindow(), WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&volume));
  }
};

class RecordingObserver : public CKAVSDK::observer_type {
 public:
  void update(CKAVSDK&, const CUFD&, const CKAVEvent::event_t* event) override { seen.push_back(*event); }
  std::vector<int> seen;
};

class Windows98 : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::WindowManager::instance().reset();
    platform::Machine::instance().reset(platform::OsProfile::windows98(true));
    ASSERT_EQ((TSimpleSingleton<CPlatformFactory, 1>::instance().getPlatformCode()), DWORD{PLATFORM_WIN98SE});
    CLogHandlerSingleton::instance().addOutput("test", &output, LOG_ALL_LEVELS);
    CLogHandlerSingleton::instance().setMask(LOG_ALL_LEVELS);
  }
  void SetUp() override {
    plugged = std::make_unique<sim::MachinePlug>(drive);
    ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
    platform::DeviceNotifier::instance().waitDelivered();
    // Its rescan finds the removable volume. The validators cannot reach the
    // drive without the older family's driver, which this machine lacks, so
    // the drive is put in the device list as the rescan would have.
    poll.open();
    // Drops what the rescan queued, so that a test counts its own events from zero.
    poll.ClearEvents();
    // A broadcast carries letters and no serial number, so the record holds both volumes as one
    // mask: D and E would give 0x08 | 0x10 = 0x18.
    CDeviceParams record =
        sdktest::record(L"Q5P0000000000001", bit(plugged->letter(0)) | bit(plugged->letter(1)), &traits);
    CEventSubjectSingleton::instance().DeviceConnected(record, 0);
    // Attached after DeviceConnected, so the observer's list does not start with the connection
    // made here.
    for (int type = 1; type <= 3; ++type)
      CEventSubjectSingleton::instance().attach(static_cast<CKAVEvent::event_t>(type), &observer);
    output.lines.clear();
  }
  // The observer is detached and the window closed before the drive is unplugged, so this removal
  // reaches neither. The subject is cleared last, because its device list would otherwise carry
  // over into the next test.
  void TearDown() override {
    CEventSubjectSingleton::instance().detach(&observer);
    poll.close();
    plugged.reset();
    CEventSubjectSingleton::instance().clear();
  }
  std::vector<std::wstring> arrivals() const {
    std::vector<std::wstring> found;
    for (const auto& line : output.lines)
      if (line.find(L"CDevicePollWin::deviceArrivel - ") != std::wstring::npos) found.push_back(line.substr(line.find(L"deviceArrivel")));
    return found;
  }

  static inline sdktest::RecordingOutput output;
  sim::Drive drive{sim::DriveDescription::q5()};
  std::unique_ptr<sim::MachinePlug> plugged;
  Windows98Poll poll;
  RecordingObserver observer;
  sdktest::FakeTraits traits;
};

TEST_F(Windows98, ABroadcastOfTwoLettersMakesTwoEventsTheLaterFirst) {
  const WCHAR removable = plugged->letter(0);
  const WCHAR cd = plugged->letter(1);
  // The expected order rests on the CD having the higher letter, and so the higher bit in the
  // mask.
  ASSERT_LT(removable, cd);
  poll.broadcast(DBT_DEVICEARRIVAL, bit(removable) | bit(cd), 0);
  EXPECT_EQ(poll.pendingCount(), 2u);
  const std::wstring later = std::wstring(L"deviceArrivel - ") + cd + L":\\ arrived, type 2";
  const std::wstring earlier = std::wstring(L"deviceArrivel - ") + removable + L":\\ arrived, type 1";
  EXPECT_EQ(arrivals(), (std::vector<std::wstring>{later, earlier}));
}

TEST_F(Windows98, BroadcastsOfOtherUnitsOrFlagsAreIgnored) {
  const WCHAR removable = plugged->letter(0);
  // Each case holds the drive's own letter but must be dropped whole. 0x4000000 is bit 26, one
  // past Z at bit 25, and 0xFFFFFFFF sets such bits too; the last two have a good mask but flags
  // that are not zero.
  const struct {
    DWORD mask;
    WORD flags;
  } ignored[] = {{0x4000000 | bit(removable), 0}, {0xFFFFFFFF, 0}, {bit(removable), DBTF_MEDIA}, {bit(removable), DBTF_NET}};
  for (const auto& broadcast : ignored) {
    poll.broadcast(DBT_DEVICEARRIVAL, broadcast.mask, broadcast.flags);
    EXPECT_EQ(poll.pendingCount(), 0u) << broadcast.mask << " " << broadcast.flags;
  }
  EXPECT_TRUE(arrivals().empty());
}

TEST_F(Windows98, ARemovalIsMatchedByTheLettersThatAreGone) {
  const WCHAR removable = plugged->letter(0);
  // A letter still present is no removal.
  poll.broadcast(DBT_DEVICEREMOVECOMPLETE, bit(removable), 0);
  EXPECT_EQ(poll.pendingCount(), 0u);
  // The machine broadcasts one removal per volume.
  plugged.reset();
  ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
  platform::DeviceNotifier::instance().waitDelivered();
  EXPECT_EQ(poll.pendingCount(), 2u);
  poll.Process();
  EXPECT_EQ(poll.pendingCount(), 0u);
  // Two removals were queued, one for each volume, yet the observer sees a single disconnect, as
  // both letters belong to one record.
  EXPECT_EQ(observer.seen, std::vector<int>{CKAVEvent::DISCONNECTED});
}

}  // namespace
