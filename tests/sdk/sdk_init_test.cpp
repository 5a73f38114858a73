/*
 * Checks how the SDK starts and stops: nested init and fini calls, the log mask, the choice of
 * outputs and transport, and the refusal of old Windows versions and old USB storage drivers. Each
 * test begins on a machine reset to Windows XP SP2, and some reset it again to another profile.
 * Most results are read from the log: a capture member collects the lines and count() matches them
 * whole against a pattern. The reference count and the singletons belong to the process, not to
 * the fixture, so a test has to pair its successful inits with finis or it changes what the next
 * test sees.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <windows.h>

#include "TestSupport.h"
#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "platform/Machine.h"
#include "platform/ModuleTable.h"
#include "platform/OsProfile.h"
#include "transport/VersionFactory.h"
#include "vorn/SDK.h"

namespace {

using platform::OsProfile;
using namespace vorn;
using PlatformFactory = TSimpleSingleton<CPlatformFactory, 1>;
using VersionFactory = TSimpleSingleton<CVersionFactory, 1>;

// A line of the SDK's pattern "[%C] [%t][%T]: %M" with the text `message`.
std::wregex sdkLine(const std::wstring& message) {
  // The message is appended unescaped, so callers pass regex text and escape special characters
  // themselves, as kStarted does with the dots of its version. The number and the time are matched
  // by shape, since they differ from run to run.
  return std::wregex(LR"(\[VORN\] \[[0-9]+\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]: )" + message);
}

std::wstring pid() { return std::to_wstring(GetCurrentProcessId()); }

class SdkInit : public testing::Test {
 protected:
  void SetUp() override { platform::Machine::instance().reset(OsProfile::windowsXP(2)); }

  // The captured lines that are SDK lines with one of the given texts.
  std::size_t count(const std::wstring& message) const {
    std::size_t n = 0;
    const std::wregex line = sdkLine(message);
    // regex_match has to cover the whole line, so a text ending in count 1 does not also count a
    // line ending in 10. The bool adds 0 or 1.
    for (const auto& l : capture.lines()) n += std::regex_match(l, line);
    return n;
  }

  // The count is 0: the next init is a first one.
  void expectFirstInit() {
    // Callers may arrive here with a refused profile still in force, on which init could not
    // succeed.
    platform::Machine::instance().reset(OsProfile::windowsXP(2));
    const std::size_t before = count(kStarted);
    ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
    SDK::fini();
    // Compared with the earlier number because the capture keeps the lines of earlier inits. A
    // leftover reference would give the new init a higher count, and no line with count 1 would be
    // added.
    EXPECT_EQ(count(kStarted), before + 1);
  }

  // Has to equal the logged line letter for letter, odd spelling included, because count() matches
  // whole lines.
  const std::wstring kStarted =
      L"VORN SDK init, library version 4\\.7\\.0\\.12 Unicode, process " + pid() + L", referance count 1";
  sdktest::DebugCapture capture;
};

TEST_F(SdkInit, CountsStartsAndStops) {
  const std::wstring& started = kStarted;
  const std::wstring stopped = L"SDK fini exit, process " + pid();
  auto finiLine = [](int count) {
    return L"SDK fini, process " + pid() + L" called, reference count " + std::to_wstring(count);
  };

  ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
  ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
  SDK::fini();
  // Two inits have run, but only the one that raised the count from 0 may log count 1.
  EXPECT_EQ(count(started), 1u);
  EXPECT_EQ(count(finiLine(1)), 1u);
  EXPECT_EQ(count(stopped), 0u);  // one init still holds the SDK
  SDK::fini();
  EXPECT_EQ(count(finiLine(0)), 1u);
  EXPECT_EQ(count(stopped), 1u);

  // Started again: the start-up line with count 1 again, on the same singletons.
  const CPlatformFactory* factory = &PlatformFactory::instance();
  ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
  EXPECT_EQ(count(started), 2u);
  EXPECT_EQ(&PlatformFactory::instance(), factory);
  SDK::fini();
  EXPECT_EQ(count(stopped), 2u);
}

TEST_F(SdkInit, AnUnmatchedFiniChangesNothing) {
  ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
  SDK::fini();
  SDK::fini();
  SDK::fini();
  // Each unmatched fini logs -1, not -1 and then -2, so the count must return to 0 after each of
  // them.
  EXPECT_EQ(count(L"SDK fini, process " + pid() + L" called, reference count -1"), 2u);
  EXPECT_EQ(count(L"SDK fini exit, process " + pid()), 1u);

  // The next init is a first init again, not a count of 0 that skips start-up.
  ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
  EXPECT_EQ(count(kStarted), 2u);
  SDK::fini();
  EXPECT_EQ(count(L"SDK fini exit, process " + pid()), 2u);
}

// A caller's mask of 0 becomes LOG_ERROR. The switch raises the mask to all bits only at the value
// 1, and only when the mask is 0 or LOG_ERROR: LOG_NOTICE with switch 1 stays LOG_NOTICE, and 0
// with switch 2 stays LOG_ERROR.
TEST_F(SdkInit, LogMaskFollowsTheCallerAndTheLoggerSwitch) {
  const struct {
    DWORD logMask;
    int logger;  // -1: no value
    DWORD mask;
  } cases[] = {
      {0, -1, LOG_ERROR},       {0, 0, LOG_ERROR},        {0, 2, LOG_ERROR},
      {0, 1, 0xFFFFFFFF},       {LOG_ERROR, 1, 0xFFFFFFFF}, {LOG_ERROR, 0, LOG_ERROR},
      {LOG_NOTICE, 1, LOG_NOTICE}, {LOG_ALL_LEVELS, 1, LOG_ALL_LEVELS}, {LOG_ERROR | LOG_INFO, 1, LOG_ERROR | LOG_INFO},
  };
  for (const auto& c : cases) {
    platform::Machine::instance().reset(OsProfile::windowsXP(2));
    // Set after the reset and before init, so that init finds this case's value.
    if (c.logger >= 0) sdktest::setUserValue(L"Logger", static_cast<DWORD>(c.logger));
    ASSERT_EQ(SDK::init(0, c.logMask), STATUS_OK);
    EXPECT_EQ(CLogHandlerSingleton::instance().mask(), c.mask) << c.logMask << " " << c.logger;
    EXPECT_EQ(CLogHandlerSingleton::instance().pattern(), "[%C] [%t][%T]: %M");
    // Takes the count back to 0, so the next case is a first init again.
    SDK::fini();
  }
}

TEST_F(SdkInit, MaskedLevelsReachNoOutput) {
  ASSERT_EQ(SDK::init(0, LOG_ERROR), STATUS_OK);
  // The Logger switch is not set in this test. At 1 it would turn LOG_ERROR into all bits, and
  // this record would get through.
  VORN_LOG(LOG_INFO, "an info record");
  VORN_LOG(LOG_ERROR, "an error record");
  SDK::fini();
  EXPECT_EQ(count(L"an info record"), 0u);
  EXPECT_EQ(count(L"an error record"), 1u);
}

TEST_F(SdkInit, OnlyTheFirstInitChoosesOutputsAndTransport) {
  ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
  const TransportFamily family = VersionFactory::instance().getTransportFamily();
  const bool privilegeO = PlatformFactory::instance().getPrivilege(PRIVILEGE_O);
  std::wostringstream stream;
  // Differs from the first init in flags and stream. It still returns STATUS_OK, but only adds a
  // reference: the record below reaches the first init's output and the stream stays empty.
  ASSERT_EQ(SDK::init(FORCE_HID_USAGE, LOG_ALL_LEVELS, &stream), STATUS_OK);
  VORN_LOG(LOG_ERROR, "where does this go");
  SDK::fini();
  SDK::fini();
  EXPECT_EQ(count(L"where does this go"), 1u);
  EXPECT_EQ(stream.str(), L"");
  EXPECT_EQ(VersionFactory::instance().getTransportFamily(), family);
  EXPECT_EQ(PlatformFactory::instance().getPrivilege(PRIVILEGE_O), privilegeO);
}

TEST_F(SdkInit, RefusesSystemsBeforeWindows2000Sp4WithoutSideEffects) {
  const struct {
    const char* name;
    OsProfile profile;
  } refused[] = {
      {"98", OsProfile::windows98(false)}, {"98 SE", OsProfile::windows98(true)},
      {"Me", OsProfile::windowsMe()},      {"NT 4", OsProfile::windowsNT4()},
      {"2000", OsProfile::windows2000(0)}, {"2000 SP2", OsProfile::windows2000(2)},
      {"2000 SP3", OsProfile::windows2000(3)},
  };
  for (const auto& r : refused) {
    platform::Machine::instance().reset(r.profile);
    sdktest::setUserValue(L"Logger", 1);
    // With the switch at 1 and a mask of 0, an accepted init would set all bits, so a refused one
    // that got as far as the logger could show up here.
    const DWORD maskBefore = CLogHandlerSingleton::instance().mask();
    EXPECT_EQ(SDK::init(0, 0), STATUS_OS_NOT_SUPPORTED) << r.name;
    EXPECT_EQ(CLogHandlerSingleton::instance().mask(), maskBefore) << r.name;
  }
  // No fini followed the refusals, so this fails if one of them kept a reference.
  expectFirstInit();
}

class UsbStorageDriver : public SdkInit {
 protected:
  // Windows `profile` whose USBSTOR.SYS carries `version` (or no resource).
  void install(const OsProfile& profile, std::optional<std::array<WORD, 4>> version) {
    platform::Machine::instance().reset(profile);
    WCHAR system[MAX_PATH];
    const DWORD length = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(length, 0u);
    std::wstring folder(system, length);
    // CreateDirectoryW makes only the last part of a path, so the parents are made in turn: for
    // C:\WINDOWS\system32 the calls get C: and then C:\WINDOWS. Results are ignored because a
    // folder may already exist.
    for (std::size_t at = 0; (at = folder.find(L'\\', at + 1)) != std::wstring::npos;)
      CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"\\drivers").c_str(), nullptr);
    const std::wstring driver = folder + L"\\drivers\\USBSTOR.SYS";
    HANDLE file = CreateFileW(driver.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    auto& versions = platform::Machine::instance().modules().versions();
    // Clears a version set by an earlier case. Without this, the row with no version could still
    // find the old one.
    versions.remove(driver);
    if (version) {
      platform::FileVersionResource resource;
      resource.fileVersion = *version;
      resource.productVersion = *version;
      versions.set(driver, resource);
    }
  }
};

TEST_F(UsbStorageDriver, IsComparedByNumberOnWindows2000Sp4AndXpBeforeSp2) {
  using Version = std::array<WORD, 4>;
  const struct {
    const char* name;
    OsProfile profile;
    std::optional<Version> driver;
    STATUS status;
  } cases[] = {
      {"2000 SP4, 4455", OsProfile::windows2000(4), Version{5, 0, 2195, 4455}, STATUS_OLD_USB_STORAGE_DRIVER},
      {"2000 SP4, 4456", OsProfile::windows2000(4), Version{5, 0, 2195, 4456}, STATUS_OK},
      {"2000 SP4, 6891", OsProfile::windows2000(4), Version{5, 0, 2195, 6891}, STATUS_OK},
      {"2000 SP4, 10000", OsProfile::windows2000(4), Version{5, 0, 2195, 10000}, STATUS_OK},
      {"2000 SP4, 4.9", OsProfile::windows2000(4), Version{4, 9, 9999, 9999}, STATUS_OLD_USB_STORAGE_DRIVER},
      {"2000 SP4, 5.1", OsProfile::windows2000(4), Version{5, 1, 0, 0}, STATUS_OK},
      {"2000 SP4, unreadable", OsProfile::windows2000(4), std::nullopt, STATUS_OK},
      {"XP SP1, 4455", OsProfile::windowsXP(1), Version{5, 0, 2195, 4455}, STATUS_OLD_USB_STORAGE_DRIVER},
      {"XP SP1, 5.1.2600.1106", OsProfile::windowsXP(1), Version{5, 1, 2600, 1106}, STATUS_OK},
      {"XP SP2, 4455: not checked", OsProfile::windowsXP(2), Version{5, 0, 2195, 4455}, STATUS_OK},
      {"2003, 4455: not checked", OsProfile::windowsServer2003(), Version{5, 0, 2195, 4455}, STATUS_OK},
  };
  for (const auto& c : cases) {
    install(c.profile, c.driver);
    EXPECT_EQ(SDK::init(0, LOG_ALL_LEVELS), c.status) << c.name;
    // A refused init holds no reference, so a fini here would be an unmatched one.
    if (c.status == STATUS_OK) SDK::fini();
  }
  expectFirstInit();
}

}  // namespace
