// The SDK's device utilities of an administrator on XP against plugged
// drives: drive roots and letters, the domain of a letter read through the
// configuration service, the older family's configuration flags, the waits
// for a ready drive on the caller's handle, and a synchronizer that refuses
// to wait on the poll thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>
#include <windows.h>

#include "PollFixture.h"
#include "SessionFixture.h"
#include "TestSupport.h"
#include "core/UFDImpl.h"
#include "discovery/EventSubject.h"
#include "logger/Log.h"
#include "platform/PlugAndPlay.h"
#include "sim/FaultRules.h"
#include "sim/Sense.h"
#include "transport/DeviceHandle.h"
#include "vorn/SDKUtils.h"
#include "vorn/StatusCallbackSynchronizer.h"

namespace {

using namespace vorn;
using sessiontest::kavDrive;
using sessiontest::PluggedDrive;

// The tests count these opcodes in the drive's journal to learn how often a wait asked:
// PollForUnitReady is measured by the first and WaitForReady by the second.
constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kRequestSense = 0x03;

TEST(SdkUtilsLetters, RootsLettersAndMasks) {
  // E is bit 4 and F is bit 5, so the mask is 0x30.
  const DWORD EF = DWORD{1} << (L'E' - L'A') | DWORD{1} << (L'F' - L'A');
  WCHAR buffer[12];
  // The length counts characters: each root takes three plus a terminator, and one more zero ends
  // the list, so 4 + 4 + 1 = 9.
  DWORD length = 9;
  EXPECT_EQ(CSDKUtils::getDriveRoots(EF, buffer, length), STATUS_OK);
  EXPECT_EQ(std::wstring(buffer, 9), std::wstring(L"E:\\\0F:\\\0\0", 9));
  length = 8;
  // One character short is enough to fail. The length then comes back as the size needed, which is
  // why it is set again before the next call.
  EXPECT_EQ(CSDKUtils::getDriveRoots(EF, buffer, length), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(std::wstring(buffer), L"E:\\") << "what fits is written";
  length = 9;
  // An empty mask is an error of its own, even though the buffer is large enough.
  EXPECT_EQ(CSDKUtils::getDriveRoots(0, buffer, length), STATUS_PATH_ERROR);

  const struct {
    const wchar_t* mountPoint;
    bool letter;
    WCHAR copied;
    DWORD mask;
  } cases[] = {
      {L"E:\\", true, L'E', DWORD{1} << 4},
      {L"f:\\", true, L'f', DWORD{1} << 5},
      {L"1:\\", false, L'1', 0},
      {nullptr, false, L'?', 0},  // nothing copied
  };
  for (const auto& c : cases) {
    WCHAR letter = L'?';
    EXPECT_EQ(CSDKUtils::getDriveLetter(c.mountPoint, letter), c.letter);
    EXPECT_EQ(letter, c.copied);
    // Upper and lower case give the same bit, and what isn't a letter gives an empty mask.
    EXPECT_EQ(CSDKUtils::letterToMask(c.mountPoint), c.mask);
  }
  // The text has 26 places, one per letter from A, with a dash for each letter not in the mask.
  EXPECT_EQ(CSDKUtils::driveSetText(EF), "----EF--------------------");
}

// A machine without the SDK running, so that nothing but the test reaches
// the drive and its volumes.
class SdkUtils : public testing::Test {
 protected:
  void SetUp() override {
    platform::WindowManager::instance().reset();
    platform::Machine::instance().reset(platform::OsProfile::windowsXP(2));
    platform::Machine::instance().clock().setScale(1000.0);
    // The log belongs to the whole process, so lines from earlier tests would be counted without
    // this.
    sdktest::processLog().lines.clear();
  }

  // A handle on the device's default path (its removable volume), opened.
  static std::unique_ptr<CDeviceHandle> openHandle(PluggedDrive& plugged) {
    auto handle = std::make_unique<CDeviceHandle>(plugged.device.get(), true, GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE);
    // An EXPECT is used because an ASSERT can't return from a function that yields a value. The
    // handle is built on a raw pointer to the device, so the PluggedDrive must outlive it.
    EXPECT_NE(handle->openByType(PATH_DEFAULT, -1), INVALID_HANDLE_VALUE);
    return handle;
  }
  static std::size_t count(const sim::Drive& drive, std::uint8_t opcode) {
    const auto entries = drive.journal().entries();
    return std::count_if(entries.begin(), entries.end(),
                         [&](const sim::JournalEntry& entry) { return entry.opcode() == opcode; });
  }
  // An entry has a vendor code only if it was a vendor command, so ordinary reads of the volume
  // don't count.
  static std::size_t vendorCommands(const sim::Drive& drive) {
    const auto entries = drive.journal().entries();
    return std::count_if(entries.begin(), entries.end(),
                         [](const sim::JournalEntry& entry) { return entry.vendorCode.has_value(); });
  }
  static bool control(const CDeviceHandle& handle, DWORD code) {
    // Windows requires this count when no OVERLAPPED is given, although these control codes return
    // no data.
    DWORD returned = 0;
    return DeviceIoControl(handle.handle(), code, nullptr, 0, nullptr, 0, &returned, nullptr) != FALSE;
  }
};

TEST_F(SdkUtils, ALetterNotMappedIsFoundByReadingTheDomains) {
  PluggedDrive q5;
  const WCHAR removable = q5.plug.letter(0);
  // The plugged drive's letter isn't in the device's map yet, so the next lookup has to read the
  // domains.
  EXPECT_EQ(q5.device->getDomainIndexByMountPoint(removable), INVALID_DOMAIN_INDEX);
  // Setting bit 0x20 makes the letter lower case, for example E (0x45) becomes e (0x65), so this
  // lookup also checks that case is ignored.
  EXPECT_EQ(CSDKUtils::getDomainIndexByDriveLetter(static_cast<WCHAR>(removable | 0x20), *q5.device), 0);
  EXPECT_EQ(q5.device->getDomainIndexByMountPoint(removable), 0) << "the map was refreshed";
  // Cleared after the first lookup, so the count below covers only the second one.
  q5.drive.journal().clear();
  EXPECT_EQ(CSDKUtils::getDomainIndexByDriveLetter(removable, *q5.device), 0);
  EXPECT_EQ(vendorCommands(q5.drive), 0u) << "a mapped letter is answered from the map";
  EXPECT_EQ(CSDKUtils::getDomainIndexByDriveLetter(L'Y', *q5.device), INVALID_DOMAIN_INDEX);
}

TEST_F(SdkUtils, TheOlderFamilysFlagsComeFromItsConfigurationFrom43On) {
  const struct {
    const char* firmware;
    sim::KavConfiguration configuration;
    bool fails;
    bool asked;
    bool answer;
    DWORD flags;
  } cases[] = {
      {"4.20", {.mode = 1, .flagByte6 = 1}, false, false, true, 0},
      {"4.30", {.mode = 1, .flagByte6 = 1}, false, true, true, 7},
      {"4.30", {.mode = 2, .flagByte5 = 0x80}, false, true, true, 0xA},
      {"4.30", {.mode = 3, .flagByte5 = 1, .flagByte6 = 1}, false, true, true, 0xC},
      {"5.00", {.mode = 1}, true, true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firmware << " mode " << c.configuration.mode);
    PluggedDrive kav(kavDrive(c.firmware));
    kav.drive.setKavConfiguration(c.configuration);
    // The rule fails only this vendor code, so opening the handle still works.
    if (c.fails) kav.drive.faults().add(sim::FaultRule::fail(sim::sense::invalidOpcode()).onVendorCode(0x360));
    const auto handle = openHandle(kav);
    // Opening the handle may send commands of its own, so the journal is cleared after it.
    kav.drive.journal().clear();
    // A start value that no case expects shows that the flags are written even when the answer is
    // false or the drive isn't asked.
    DWORD flags = 0xFFFF;
    EXPECT_EQ(CSDKUtils::getDeviceConfiguration(*handle, flags), c.answer);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(kav.drive.journal().size(), c.asked ? 1u : 0u) << "the configuration command alone";
  }
}

// A ready drive is recognised at the first sense, and one kept NOT READY is asked 20 times before
// the wait fails. The exception is a secure drive that isn't logged in: it is reported ready with
// no sense sent, although its LUN is NOT READY. Logging in, or a mode without a deposit, brings
// the 20 tries back.
TEST_F(SdkUtils, WaitForReadyAsksTheSenseAtMost20TimesUnlessTheSecureDepositIsLoggedOut) {
  const struct {
    const char* what;
    sim::DriveDescription description;
    sim::KavConfiguration configuration;
    bool keptNotReady;
    bool ready;
    std::size_t senses;
  } cases[] = {
      {"a ready drive", sim::DriveDescription::q5(), {}, false, true, 1},
      {"a LUN kept NOT READY", sim::DriveDescription::q5(), {}, true, false, 20},
      {"KAV secure, not logged in", kavDrive("4.30"), {.mode = 1}, true, true, 0},
      {"KAV secure, logged in", kavDrive("4.30"), {.mode = 1, .loggedIn = 1}, true, false, 20},
      {"KAV without deposit", kavDrive("4.30"), {.mode = 2}, true, false, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PluggedDrive plugged(c.description);
    plugged.drive.setKavConfiguration(c.configuration);
    if (c.keptNotReady) plugged.drive.setNotReady(0, sim::sense::becomingReady());
    const auto handle = openHandle(plugged);
    // Opening the handle may log too, and only the lines of the wait are to be counted.
    sdktest::processLog().lines.clear();
    EXPECT_EQ(CSDKUtils::WaitForReady(*handle), c.ready);
    EXPECT_EQ(count(plugged.drive, kRequestSense), c.senses);
    // No sense in the journal and this log line go together: the shortcut is taken in exactly the
    // case that expects zero senses.
    EXPECT_EQ(sdktest::timesLogged(L"CSDKUtils::WaitForReady - SECURE flag is on, device is not logged in. Assuming ready."),
              c.senses == 0 ? 1u : 0u);
    if (c.senses > 0) {
      const std::wstring result = c.ready ? L"ok" : L"failed";
      EXPECT_EQ(sdktest::timesLogged(L"CSDKUtils::WaitForReady - WaitForReady " + result), 1u);
    }
  }
}

// Only unit attentions are retried. NOT READY ends the poll at the first try as secured. Two
// attentions mean two failed tries and a third that succeeds, while 100 exceed the limit, so the
// poll gives up after 20.
TEST_F(SdkUtils, PollForUnitReadyRetriesOnTheCallersHandleAndKeepsItsLock) {
  const struct {
    const char* what;
    bool notReady;
    std::uint32_t attentions;  // failed tries before the drive is ready
    int answer;
    std::size_t tries;
  } cases[] = {
      {"NOT READY: secured at once", true, 0, CSDKUtils::UNIT_SECURED, 1},
      {"ready at once", false, 0, CSDKUtils::UNIT_READY, 1},
      {"ready after two unit attentions", false, 2, CSDKUtils::UNIT_READY, 3},
      {"never ready", false, 100, CSDKUtils::UNIT_GAVE_UP, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PluggedDrive q5;
    if (c.notReady) q5.drive.setNotReady(0, sim::sense::becomingReady());
    if (c.attentions)
      q5.drive.faults().add(
          sim::FaultRule::fail(sim::sense::powerOnReset()).onOpcode(kTestUnitReady).times(c.attentions));
    const auto handle = openHandle(q5);
    const HANDLE before = handle->handle();
    // A volume lock belongs to the handle that took it and ends when that handle is closed, so it
    // reveals whether the poll reopened the device.
    ASSERT_TRUE(control(*handle, FSCTL_LOCK_VOLUME)) << GetLastError();
    q5.drive.journal().clear();
    EXPECT_EQ(CSDKUtils::PollForUnitReady(*handle), c.answer);
    EXPECT_EQ(count(q5.drive, kTestUnitReady), c.tries);
    // An equal value alone isn't proof, since Windows may give a closed handle's number to a new
    // one. The unlock below settles it.
    EXPECT_EQ(handle->handle(), before);
    EXPECT_TRUE(control(*handle, FSCTL_UNLOCK_VOLUME)) << "the caller's lock was dropped";
  }
}

TEST_F(SdkUtils, PollForUnitReadyOpensAHandleLeftByTheDriveAgainOnItsOwnLetter) {
  PluggedDrive q5;
  const WCHAR removable = q5.plug.letter(0);
  const auto handle = openHandle(q5);
  const std::wstring path = handle->path();
  // After the replug the old handle no longer reaches the drive, so here the poll has to open a
  // new one, unlike in the test above.
  q5.plug.unplug();
  q5.plug.plug();
  ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
  // The drive must return on the same letter, or the path comparison below would mean nothing.
  ASSERT_EQ(q5.plug.letter(0), removable);
  q5.drive.journal().clear();
  EXPECT_EQ(CSDKUtils::PollForUnitReady(*handle), CSDKUtils::UNIT_READY);
  EXPECT_EQ(handle->path(), path);
  // A lock needs a working volume handle, so taking it shows that the replacement was stored in
  // the caller's object.
  EXPECT_TRUE(control(*handle, FSCTL_LOCK_VOLUME)) << "the new handle reaches the volume";
  EXPECT_TRUE(control(*handle, FSCTL_UNLOCK_VOLUME));
}

// The SDK running with a listening window and a drive in its device list: a
// new listener's replay of the drives present runs on the poll thread.
class SdkUtilsOnPollThread : public sdktest::PollTest {};

// The observer runs its wait inside the notification, on the thread that delivers it, and hands
// the resulting status to the test through a promise.
class WaitingObserver : public CKAVSDK::observer_type {
 public:
  void update(CKAVSDK&, const CUFD&, const CKAVEvent::event_t*) override {
    CStatusCallbackSynchronizer synchronizer;
    // There is no time limit, so only a refusal can bring this call back if no callback arrives.
    const STATUS status = synchronizer.wait(INFINITE);
    // A promise takes one value and throws on a second, and update() may run more than once. The
    // exchange lets only the first call report.
    if (!m_reported.exchange(true)) m_status.set_value(status);
  }
  // To be called once per observer: a promise gives out its future a single time.
  std::future<STATUS> status() { return m_status.get_future(); }

 private:
  std::atomic<bool> m_reported{false};
  std::promise<STATUS> m_status;
};

TEST_F(SdkUtilsOnPollThread, ASynchronizerWaitThereIsRefusedAtOnce) {
  sdktest::WindowRecorder recorder;
  listen(recorder);
  sim::Drive drive(sim::DriveDescription::q5());
  const auto plugged = plug(drive);
  // Events from plugging in are worked off first, so the capture and the observer below start from
  // a quiet state.
  drain();
  // The poll thread logs too: the capture that takes lines from any thread.
  sdktest::DebugCapture capture;
  WaitingObserver observer;
  // The future is taken before the observer is added, since the notification may run at once on
  // the other thread.
  std::future<STATUS> status = observer.status();
  poll().AddListener(&observer);
  // The limit turns a wait that really blocks into a failed test instead of a hang.
  ASSERT_EQ(status.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  EXPECT_EQ(status.get(), STATUS_COMMUNICATION_FAILURE);
  poll().RemoveListener(&observer);
  // The observer is a local object, so it is removed from the poll and from the event subject
  // before it is destroyed.
  CEventSubjectSingleton::instance().detach(&observer);
  // The refusal comes with one assertion, whose text shows the condition that failed: the caller
  // was on the poll thread.
  EXPECT_EQ(capture.linesWith(L"kav_assert --- [!CDevicePoll::isPollThread()]").size(), 1u);
}

}  // namespace
