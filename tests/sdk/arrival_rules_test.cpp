// When a pending arrival is ready, by Windows version: validation, the marks
// of drives seen before, pending device installs, waits and repeat counts,
// ASPI addresses. The events under test are aged and validated by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceFixtures.h"
#include "TestSupport.h"
#include "core/SimpleSingleton.h"
#include "discovery/DeviceEventWin.h"
#include "discovery/InstallEventFinder.h"
#include "discovery/RegistryHandler.h"
#include "platform/Machine.h"
#include "platform/ModuleTable.h"
#include "platform/OsProfile.h"
#include "vorn/SDK.h"

namespace {

using namespace vorn;
using Rule = CDeviceEventConnectWin2k::WaitRule;

// The configuration manager's answer, set by the tests. A "still pending"
// answer lasts the asked time unless the answer changes meanwhile.
class InstallState {
 public:
  // The fake below is a plain function with no context argument, so its state lives in one object
  // that the tests and the finder's threads share.
  static InstallState& instance() {
    static InstallState state;
    return state;
  }
  // Notifies everyone, because two kinds of waiter share the condition: threads blocked in wait()
  // and a test blocked in waitForOtherThreads().
  void set(DWORD answer) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_answer = answer;
    }
    m_changed.notify_all();
  }
  DWORD wait(DWORD ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The question is recorded before any blocking, so a test can see that a thread has asked
    // while that thread is still waiting.
    m_asked.push_back({std::this_thread::get_id(), ms});
    m_changed.notify_all();
    // Of the answers, WAIT_TIMEOUT alone blocks. The time is converted from machine to real
    // milliseconds, and a set() with another answer ends the wait early.
    if (m_answer == WAIT_TIMEOUT)
      m_changed.wait_for(lock, platform::Machine::instance().clock().toReal(ms),
                         [this] { return m_answer != WAIT_TIMEOUT; });
    if (m_answer == WAIT_FAILED) SetLastError(ERROR_ACCESS_DENIED);
    // Read again after the wait: if WAIT_OBJECT_0 was set meanwhile, the caller gets that and not
    // the timeout it started with.
    return m_answer;
  }
  // The times asked by threads other than the caller, once there is one.
  std::vector<DWORD> waitForOtherThreads() {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::vector<DWORD> times;
    // Blocks without a time limit, so a finder that does not ask from its own thread shows as a
    // hanging test.
    m_changed.wait(lock, [&] {
      // The predicate runs again at every wake-up; without clearing, questions already collected
      // would be listed twice.
      times.clear();
      for (const auto& question : m_asked)
        if (question.thread != std::this_thread::get_id()) times.push_back(question.ms);
      return !times.empty();
    });
    return times;
  }
  // The times asked by the calling thread.
  std::vector<DWORD> askedHere() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<DWORD> times;
    for (const auto& question : m_asked)
      if (question.thread == std::this_thread::get_id()) times.push_back(question.ms);
    return times;
  }
  // Clears the questions but leaves the answer in force, so a test can count from a known point.
  void forgetQuestions() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_asked.clear();
  }

 private:
  struct Question {
    std::thread::id thread;
    DWORD ms;
  };
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // In force until the first set(), which covers SetUpTestSuite, since that runs before any SetUp.
  DWORD m_answer = WAIT_OBJECT_0;
  std::vector<Question> m_asked;
};

DWORD fakeWaitNoPendingInstallEvents(DWORD ms) { return InstallState::instance().wait(ms); }

// An arrival of class Base that the test ages (`age` ms since its last
// counted repeat) and validates (`answer`, counting the validations).
template <class Base>
class Aged : public Base {
 public:
  using Base::Base;
  DWORD age = 0;
  int answer = CDeviceEventConnect::VALIDATION_STATE_OK;
  int validations = 0;
  // Copies as Aged, so that a clone keeps the test's age, answer and count along with the
  // overrides.
  std::unique_ptr<CDeviceEvent> clone() const override { return std::make_unique<Aged>(*this); }

 protected:
  // Measured from the last tick, so the elapsed time is exactly `age` however long the test really
  // runs, and a tick that moves on takes this time with it.
  DWORD now() const override { return this->getLastTick() + age; }
  int validate() override {
    ++validations;
    return answer;
  }
};

// Windows Me with `adapters` ASPI adapters; remembers each default path it
// validated and answers from `answers` in turn.
class AgedMe : public CDeviceEventConnectWinMe {
 public:
  DWORD adapters = 0;
  std::vector<int> answers;
  std::vector<std::wstring> tried;

 protected:
  DWORD adapterCount() const override { return adapters; }
  int validate() override {
    // Recorded first, so that size() - 1 is the index of this call: the first validation reads
    // answers[0]. A call beyond the scripted answers makes at() throw.
    tried.emplace_back(getParams().getStoredPath(PATH_DEFAULT));
    return answers.at(tried.size() - 1);
  }
};

// The IDs show up in the mark's path as lower-case hex without leading zeros: 0x1A2B becomes 1a2b
// and 0x00C3 becomes c3.
void fillDrive(CDeviceParams& params, const std::wstring& serial = L"X1", DWORD types = INTERFACE_REMOVABLE) {
  params.setVendorString(L"Vorn");
  params.setProductString(L"Q5 Drive");
  params.setSerialNumber(serial.c_str());
  params.setVendorID(0x1A2B);
  params.setProductID(0x00C3);
  params.setInterfaceTypes(types);
  params.setDriveLetters(sdktest::letterBit(L'E'));
}

// A key that cannot be opened for reading counts as absent, whatever the reason.
bool keyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Installs no longer pending: the process's finder thread has seen it.
void waitForTheFinder() {
  while (TSimpleSingleton<CInstallEventFinder, 1>::instance().hasPendingInstalls()) std::this_thread::yield();
}

// The machine and the SDK are set up once for the suite, so registry keys, the finder singleton
// and the fake's answer outlive a test. A test that changes them beyond what SetUp and TearDown
// restore has to undo it itself.
class ArrivalRulesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::Machine::instance().reset(platform::OsProfile::windowsXP(2));
    // Registered before SDK::init, so the fake is already in place for whatever init starts.
    platform::Machine::instance().modules().addFunction(L"cfgmgr32.dll", "CMP_WaitNoPendingInstallEvents",
                                                        platform::exportAddress(&fakeWaitNoPendingInstallEvents));
    ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
  }
  static void TearDownTestSuite() { SDK::fini(); }
  // The answer survives from the test before; a leftover WAIT_TIMEOUT would make installs look
  // pending here.
  void SetUp() override { InstallState::instance().set(WAIT_OBJECT_0); }
  void TearDown() override {
    CDeviceParams drive;
    fillDrive(drive);
    // Removes the mark of the default drive. The result is ignored because many tests leave no
    // mark; marks with another serial or type are up to the test that wrote them.
    CRegistryHandler::forgetDevice(drive);
  }
};

TEST_F(ArrivalRulesTest, MarkPaths) {
  // 255 characters is the registry's limit for one key name, so this serial just fits and one more
  // letter does not.
  const std::wstring longest(255, L'a');
  const struct {
    const char* name;
    std::wstring serial;
    DWORD types;
    std::wstring description;
    std::optional<std::wstring> path;
  } cases[] = {
      {"plain", L"X1", 1, L"", L"SOFTWARE\\\\1a2b\\X1\\c3\\1"},
      {"description and types", L"X1", 6, L"Disk", L"SOFTWARE\\\\1a2b\\X1\\c3\\6\\Disk"},
      {"key name at its limit", longest, 1, L"", L"SOFTWARE\\\\1a2b\\" + longest + L"\\c3\\1"},
      {"serial with a backslash", L"X\\1", 1, L"", std::nullopt},
      {"serial with a control character", L"X\x01", 1, L"", std::nullopt},
      {"serial longer than a key name", longest + L"a", 1, L"", std::nullopt},
      {"description with a backslash", L"X1", 1, L"..\\Run", std::nullopt},
      {"empty serial", L"", 1, L"", std::nullopt},
  };
  for (const auto& c : cases) {
    CDeviceParams drive;
    fillDrive(drive, c.serial, c.types);
    drive.setDescription(c.description);
    // The path is prefix, vendor ID, serial, product ID, types and, if not empty, the description.
    // The prefix's own backslash stays next to the separator, hence the doubled one. No path
    // results where a part is unfit as a key name: a backslash in the serial, for instance, would
    // add a level.
    EXPECT_EQ(CRegistryHandler::markPath(drive, L"SOFTWARE\\"), c.path) << c.name;
  }
}

// Follows one mark through its life: absent, written, written again, removed, and removed once
// more, which answers false because the key is gone.
TEST_F(ArrivalRulesTest, MarksAreOneKeyPerLevel) {
  CDeviceParams drive;
  fillDrive(drive);
  EXPECT_FALSE(CRegistryHandler::isDeviceSeen(drive));
  ASSERT_TRUE(CRegistryHandler::markDeviceSeen(drive));
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\1a2b"));
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\1a2b\\X1\\c3\\1"));
  EXPECT_TRUE(CRegistryHandler::isDeviceSeen(drive));
  EXPECT_TRUE(CRegistryHandler::markDeviceSeen(drive));
  // Another interface form of the drive is not seen.
  drive.setInterfaceTypes(INTERFACE_CDROM);
  // The types form a level of the path, so the same serial with other types leads to a different
  // key.
  EXPECT_FALSE(CRegistryHandler::isDeviceSeen(drive));
  drive.setInterfaceTypes(INTERFACE_REMOVABLE);
  EXPECT_TRUE(CRegistryHandler::forgetDevice(drive));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\1a2b\\X1\\c3\\1"));
  EXPECT_FALSE(CRegistryHandler::forgetDevice(drive));

  // The user's place, as a process without privilege O uses it.
  ASSERT_TRUE(CRegistryHandler::insert(drive, HKEY_CURRENT_USER, L"Software\\"));
  // insert, find and remove take the root and prefix from the caller, whereas the calls above
  // choose the place themselves.
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, L"Software\\1a2b\\X1\\c3\\1"));
  EXPECT_TRUE(CRegistryHandler::find(drive, HKEY_CURRENT_USER, L"Software\\"));
  EXPECT_TRUE(CRegistryHandler::remove(drive, HKEY_CURRENT_USER, L"Software\\"));
  EXPECT_FALSE(CRegistryHandler::find(drive, HKEY_CURRENT_USER, L"Software\\"));
}

// The waiter reduces the system's result to three answers: 0 for nothing pending, 1 for still
// pending, 2 for no usable answer. Unexpected values such as 0x1234 end in 2 like a failure.
TEST_F(ArrivalRulesTest, WaiterAnswers) {
  const struct {
    DWORD returned;
    int answer;
  } cases[] = {{WAIT_OBJECT_0, 0}, {WAIT_TIMEOUT, 1}, {WAIT_FAILED, 2}, {WAIT_ABANDONED, 2}, {0x1234, 2}};
  for (const auto& c : cases) {
    InstallState::instance().set(c.returned);
    CInstallEventWaiter waiter;
    ASSERT_TRUE(waiter.isLoaded());
    EXPECT_EQ(waiter.Wait(0), c.answer) << c.returned;
    if (c.returned == WAIT_FAILED) {
      EXPECT_EQ(waiter.lastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
  }
  auto& modules = platform::Machine::instance().modules();
  // Without the export a new waiter reports that it is not loaded, and its Wait gives 2, the same
  // answer as a failed call.
  modules.removeFunction(L"cfgmgr32.dll", "CMP_WaitNoPendingInstallEvents");
  {
    CInstallEventWaiter missing;
    EXPECT_FALSE(missing.isLoaded());
    EXPECT_EQ(missing.Wait(0), 2);
  }
  // Put back because the later tests of the suite share this machine and need the fake.
  modules.addFunction(L"cfgmgr32.dll", "CMP_WaitNoPendingInstallEvents",
                      platform::exportAddress(&fakeWaitNoPendingInstallEvents));
}

TEST_F(ArrivalRulesTest, TheFinderWaitsOnItsOwnThreadAndStopsWhenAsked) {
  {
    auto& installs = InstallState::instance();
    installs.forgetQuestions();
    CInstallEventFinder finder;
    installs.set(WAIT_TIMEOUT);
    EXPECT_TRUE(finder.hasPendingInstalls());
    // The first question is a short one of 1 ms on the calling thread; when that times out, the
    // finder's own thread goes on waiting.
    EXPECT_EQ(installs.askedHere(), std::vector<DWORD>{1});
    EXPECT_EQ(installs.waitForOtherThreads().front(), 500u) << "the finder's thread waits in slices";
    EXPECT_TRUE(finder.hasPendingInstalls());
    EXPECT_EQ(installs.askedHere().size(), 1u) << "while its thread waits, the answer is the flag";
    // Wakes the finder's thread out of its slice. The flag falls a little later on that thread,
    // hence the loop instead of a single check.
    installs.set(WAIT_OBJECT_0);
    while (finder.hasPendingInstalls()) std::this_thread::yield();
  }
  {
    // Installs pending all along: destroying the finder ends its thread.
    CInstallEventFinder finder;
    // The answer stays WAIT_TIMEOUT while the destructor runs, so the thread has to end on request
    // and not because the installs finished.
    InstallState::instance().set(WAIT_TIMEOUT);
    EXPECT_TRUE(finder.hasPendingInstalls());
  }
  // A failed wait counts as nothing pending; otherwise a system that gives no answer would hold
  // arrivals back.
  InstallState::instance().set(WAIT_FAILED);
  CInstallEventFinder failing;
  EXPECT_FALSE(failing.hasPendingInstalls());
}

// The cases follow the order of decisions: validation first, then the mark, then pending installs.
// A marked drive is therefore ready even with installs pending, but a mark does not help a drive
// that fails validation.
TEST_F(ArrivalRulesTest, WindowsXPRule) {
  const struct {
    const char* name;
    int answer;
    bool marked;
    DWORD installs;
    bool ready;
    bool invalid;
    const wchar_t* line;
  } cases[] = {
      {"cannot tell", 2, true, WAIT_OBJECT_0, false, false, L"CDeviceEventConnectWin::TestReady - E:\\ CANT_TELL"},
      {"not ours", 1, true, WAIT_OBJECT_0, false, true, L"CDeviceEventConnectWin::TestReady - E:\\ invalid device"},
      {"seen before", 0, true, WAIT_TIMEOUT, true, false, L"CDeviceEventConnectWin::TestReady - FoundInRegistry = TRUE"},
      {"installs pending", 0, false, WAIT_TIMEOUT, false, false, L"Pending Install Events  in drive E:\\, "},
      {"no installs pending", 0, false, WAIT_OBJECT_0, true, false,
       L"^^^^^^^^^^NoMorePendingInstallation  in drive E:\\, "},
      {"no configuration manager answer", 0, false, WAIT_FAILED, true, false, L"FindAnyPendingInstallEvent WaitFailed"},
  };
  for (const auto& c : cases) {
    sdktest::DebugCapture capture;
    Aged<CDeviceEventConnectWin> event(8);
    fillDrive(event.getParams());
    if (c.marked) CRegistryHandler::markDeviceSeen(event.getParams());
    InstallState::instance().set(c.installs);
    event.answer = c.answer;
    EXPECT_EQ(event.TestReady(), c.ready) << c.name;
    EXPECT_EQ(!event.IsValid(), c.invalid) << c.name;
    // The log line tells which branch decided, which the result cannot: "seen before" and "no
    // installs pending" both give ready.
    EXPECT_FALSE(capture.linesWith(c.line).empty()) << c.name;
    EXPECT_FALSE(capture.linesWith(c.ready ? L"exit with Result = TRUE" : L"exit with Result = FALSE").empty());
    // The mark is written once confirmed.
    EXPECT_EQ(CRegistryHandler::isDeviceSeen(event.getParams()), c.marked || c.ready) << c.name;
    // The answer must change before the wait below, whose loop would not end while installs still
    // look pending. Without both steps the shared finder would carry its pending state into the
    // next case.
    InstallState::instance().set(WAIT_OBJECT_0);
    waitForTheFinder();
    CRegistryHandler::forgetDevice(event.getParams());
  }
}

TEST_F(ArrivalRulesTest, AValidatedDriveIsNotAskedAgainUntilARemovalIsMerged) {
  Aged<CDeviceEventConnectWin> event(8);
  fillDrive(event.getParams());
  InstallState::instance().set(WAIT_TIMEOUT);
  EXPECT_FALSE(event.TestReady());
  // The first call already validated the drive, and pending installs are what holds it back, so
  // this second call leaves the count at 1.
  EXPECT_FALSE(event.TestReady());
  EXPECT_EQ(event.validations, 1);
  CDeviceEventDisconnectWin removal;
  fillDrive(removal.getParams());
  // Merging a removal sets the state back to "cannot tell", because the drive recognised before
  // may no longer be the one present.
  event.onEventAgain(removal);
  EXPECT_EQ(event.getValidationState(), CDeviceEventConnect::VALIDATION_STATE_CANT_TELL);
  event.answer = CDeviceEventConnect::VALIDATION_STATE_CANT_TELL;
  InstallState::instance().set(WAIT_OBJECT_0);
  // No installs are pending now, so the fresh validation is what keeps the event from being ready.
  EXPECT_FALSE(event.TestReady());
  EXPECT_EQ(event.validations, 2);
  waitForTheFinder();
}

// A serial with a backslash has no mark path, so writing the mark fails, yet both rules still
// report the drive ready.
TEST_F(ArrivalRulesTest, AMarkThatCannotBeWrittenStillConfirms) {
  Aged<CDeviceEventConnectWin> xp(8);
  fillDrive(xp.getParams(), L"X\\1");
  EXPECT_TRUE(xp.TestReady());
  Aged<CDeviceEventConnectWin2k> w2k(8);
  fillDrive(w2k.getParams(), L"X\\1");
  // Exactly the wait for a removable drive at factor 8, so the elapsed time makes this event
  // ready.
  w2k.age = 14800;
  EXPECT_TRUE(w2k.TestReady());
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\1a2b\\X"));
}

// The wait grows with the factor: a removable drive takes 1850 * 8 = 14800 ms, and 29600 at 16. A
// signed one takes 1.5 times as long, 22200, and a signed one on a laptop 3.5 times, 51800; a
// laptop without the sign changes nothing. Types 3 combine 14800/4 and 14000/2 into 14800/4.
TEST_F(ArrivalRulesTest, Windows2000WaitRules) {
  const struct {
    DWORD types;
    int factor;
    bool sign;
    bool laptop;
    Rule rule;
  } cases[] = {
      {1, 8, false, false, {14800, 4}},  {2, 8, false, false, {14000, 2}}, {4, 8, false, false, {12000, 2}},
      {1, 16, false, false, {29600, 4}}, {2, 16, false, false, {28000, 2}}, {4, 16, false, false, {24000, 2}},
      {1, 8, true, false, {22200, 4}},   {1, 8, true, true, {51800, 4}},   {1, 8, false, true, {14800, 4}},
      // Several types: the longest wait and the largest count.
      {3, 8, false, false, {14800, 4}},  {6, 8, false, false, {14000, 2}}, {7, 8, true, false, {22200, 4}},
      // No known type: the factor alone.
      {0, 8, false, false, {8, 4}},
  };
  for (const auto& c : cases) {
    const Rule rule = CDeviceEventConnectWin2k::waitRule(c.types, c.factor, c.sign, c.laptop);
    EXPECT_EQ(rule.waitMs, c.rule.waitMs) << c.types << " " << c.factor << " " << c.sign << c.laptop;
    EXPECT_EQ(rule.repeats, c.rule.repeats) << c.types << " " << c.factor << " " << c.sign << c.laptop;
  }
}

// The limit is inclusive: 14799 ms is too early and 14800 is enough. Each event is new and
// unmarked, so neither repeats nor the registry can make it ready first.
TEST_F(ArrivalRulesTest, Windows2000Thresholds) {
  const struct {
    const char* name;
    DWORD types;
    bool sign;
    DWORD age;
    bool ready;
  } cases[] = {
      {"removable before its wait", 1, false, 14799, false},
      {"removable at its wait", 1, false, 14800, true},
      {"signed before its wait", 1, true, 22199, false},
      {"signed at its wait", 1, true, 22200, true},
      {"CD-ROM at its wait", 2, false, 14000, true},
      {"HID before its wait", 4, false, 11999, false},
  };
  for (const auto& c : cases) {
    Aged<CDeviceEventConnectWin2k> event(8);
    fillDrive(event.getParams(), L"X1", c.types);
    event.setTRSign(c.sign);
    event.age = c.age;
    EXPECT_EQ(event.TestReady(), c.ready) << c.name;
    EXPECT_EQ(event.validations, 1) << c.name;
    // The mark appears together with readiness; an event that is still waiting leaves none.
    EXPECT_EQ(CRegistryHandler::isDeviceSeen(event.getParams()), c.ready) << c.name;
    // A mark left here would make the next case with the same types ready through the registry,
    // whatever its age.
    CRegistryHandler::forgetDevice(event.getParams());
  }
}

// The age stays 0 throughout, so the wait cannot be what makes these events ready.
TEST_F(ArrivalRulesTest, Windows2000ReadyByCounterOrMarkAfterAFreshValidation) {
  Aged<CDeviceEventConnectWin2k> cd(8);
  fillDrive(cd.getParams(), L"X1", INTERFACE_CDROM);
  CDeviceEventDisconnectWin removal;
  cd.onEventAgain(removal);
  // A removal and a new arrival count as two repeats, which is the number a CD-ROM needs.
  cd.onEventAgain(*cd.clone());
  ASSERT_EQ(cd.getRepeatCount(), 2u);
  sdktest::DebugCapture capture;
  EXPECT_TRUE(cd.TestReady());
  EXPECT_FALSE(capture.linesWith(L"E:\\ ready due to counter").empty());
  EXPECT_TRUE(cd.TestReady());
  // Two calls, two validations: unlike the Windows XP rule, this one validates again on each call
  // here.
  EXPECT_EQ(cd.validations, 2);
  CRegistryHandler::forgetDevice(cd.getParams());

  Aged<CDeviceEventConnectWin2k> seen(8);
  fillDrive(seen.getParams());
  CRegistryHandler::markDeviceSeen(seen.getParams());
  EXPECT_TRUE(seen.TestReady());
  EXPECT_FALSE(capture.linesWith(L"E:\\, ready due to registry").empty());
  // The mark is still there, but the new validation comes first and refuses the drive.
  seen.answer = CDeviceEventConnect::VALIDATION_STATE_NO;
  EXPECT_FALSE(seen.TestReady());
  EXPECT_FALSE(seen.IsValid());
  EXPECT_EQ(seen.validations, 2);
}

// Each adapter gives one path to validate, "000001" and then "000002", and the second is tried
// whatever the first answered. The event turns invalid when both refuse; a single "cannot tell"
// keeps it valid. A recognised drive still is not ready while no drive letter is assigned.
TEST_F(ArrivalRulesTest, WindowsMeTriesEachAdapterOnce) {
  const struct {
    const char* name;
    std::vector<int> answers;
    bool invalid;
  } cases[] = {
      {"both cannot tell", {2, 2}, false},
      {"one refuses, the other cannot tell", {1, 2}, false},
      {"both refuse", {1, 1}, true},
      {"recognised without the letter", {0, 2}, false},
  };
  for (const auto& c : cases) {
    AgedMe event;
    fillDrive(event.getParams());
    event.adapters = 2;
    event.answers = c.answers;
    EXPECT_FALSE(event.TestReady()) << c.name;
    EXPECT_EQ(event.tried, (std::vector<std::wstring>{L"000001", L"000002"})) << c.name;
    EXPECT_EQ(!event.IsValid(), c.invalid) << c.name;
  }
  AgedMe without;
  fillDrive(without.getParams());
  // With no adapters nothing refuses the drive, so the event is not ready but stays valid.
  EXPECT_FALSE(without.TestReady());
  EXPECT_TRUE(without.IsValid());
}

TEST_F(ArrivalRulesTest, WindowsMeDriveLetterAssignment) {
  CDeviceParams drive;
  fillDrive(drive);
  // The trailing blanks are dropped in the key name, the inner blank becomes an underscore and
  // letters become upper case, giving Q5_DRIVE. Version 1.5 appears as REV_1.50.
  drive.setProductString(L"Q5 Drive  ");
  drive.setFirmwareVersion(CVersion(1.5));
  const std::wstring device = L"Enum\\SCSI\\VORN_Q5_DRIVE";
  const std::wstring instance = device + L"\\USBSTOR&DISK&VEN_VORN&PROD_Q5_DRIVE&REV_1.50&X1&0";
  EXPECT_FALSE(CDeviceEventConnectWinMe::hasDriveLetterAssignment(drive));
  HKEY key = nullptr;
  // Creates the missing levels above the key as well.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, instance.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const struct {
    std::wstring value;
    bool assigned;
  } cases[] = {{L"E", true}, {L"FE", true}, {L"F", false}, {L"e", false}};
  // The value is a list of letters searched for the drive's own, here E: "FE" contains it, and "e"
  // does not because case counts.
  for (const auto& c : cases) {
    // The size is in bytes and includes the terminating null: "FE" is stored as 3 * sizeof(WCHAR).
    RegSetValueExW(key, L"CurrentDriveLetterAssignment", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.value.c_str()),
                   static_cast<DWORD>((c.value.size() + 1) * sizeof(WCHAR)));
    EXPECT_EQ(CDeviceEventConnectWinMe::hasDriveLetterAssignment(drive), c.assigned);
  }
  RegCloseKey(key);
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, instance.c_str());
}

}  // namespace
