// Privileges are measured once per process, when the platform factory is
// created by the first SDK::init: each world runs in a child process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <windows.h>

#include "TestSupport.h"
#include "core/SimpleSingleton.h"
#include "os/PlatformFactory.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "transport/VersionFactory.h"
#include "vorn/SDK.h"

namespace {

using platform::OsProfile;
using namespace vorn;

OsProfile asUser(OsProfile profile) {
  profile.administrator = false;
  return profile;
}

OsProfile onWow64(OsProfile profile) {
  profile.wow64 = true;
  return profile;
}

// Cuts each wide character to a byte, which is right for ASCII log text and nothing else.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Starts the SDK in this world and reports on stderr what the factory measured.
void startAndReport(const OsProfile& profile, DWORD flags, bool ibmHotKeys) {
  // The profile and the registry key have to be in place before SDK::init, as what is measured
  // there is not measured again.
  platform::Machine::instance().reset(profile);
  if (ibmHotKeys) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\IBM\\TPHOTKEY", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    RegCloseKey(key);
  }
  // The capture has to exist before init, since the wanted log lines are written during it.
  sdktest::DebugCapture capture;
  const STATUS status = SDK::init(flags, LOG_ALL_LEVELS);
  const CPlatformFactory& factory = TSimpleSingleton<CPlatformFactory, 1>::instance();
  std::string privileges;
  // One digit per privilege in index order; the log line checked by privilegeLine shows just the
  // first five.
  for (unsigned i = 0; i < PRIVILEGE_COUNT; ++i) privileges += factory.getPrivilege(i) ? '1' : '0';
  // The report goes to stderr because that is the stream a death test matches its pattern against.
  std::fprintf(stderr, "status=%d code=%u privileges=%s family=%u wow64=%d ibm=%d\n", status,
               factory.getPlatformCode(), privileges.c_str(),
               TSimpleSingleton<CVersionFactory, 1>::instance().getTransportFamily(), factory.isWow64(),
               factory.isIBMLaptop());
  // Lines come out grouped in this order, not in the order they were logged, so a pattern that
  // spans several of them must follow this list.
  for (const auto& part : {L"UserPrivileges", L"Platform Type", L"FORCE_HID_USAGE", L"IBM Laptop"})
    for (const auto& line : capture.linesWith(part)) std::fprintf(stderr, "%s\n", narrow(line).c_str());
  SDK::fini();
  // Exiting here gives the parent its exit code 0; a statement that returned would fail the death
  // test.
  std::exit(0);
}

// The result is used as a regular expression, so the literal brackets are escaped.
std::string privilegeLine(const char* p) {
  return std::string("UserPrivileges are set to S\\[") + p[0] + "\\] D\\[" + p[1] + "\\] O\\[" + p[2] + "\\] W\\[" +
         p[3] + "\\] F\\[" + p[4] + "\\]";
}

TEST(Privileges, AreMeasuredOncePerWorld) {
  // The threadsafe style runs the test binary again for each child, so the singletons start out
  // unbuilt there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Vista gives the same answer for a user and an administrator: the fourth digit, W, is 0 for
  // both. Forcing HID clears all six digits even for an administrator, and the rows with no
  // privileges are the ones that end up in family 2.
  const struct {
    const char* world;
    OsProfile profile;
    DWORD flags;
    const char* privileges;
    unsigned family;
  } worlds[] = {
      {"XP SP2 administrator", OsProfile::windowsXP(2), 0, "111111", 1},
      {"XP SP2 user", asUser(OsProfile::windowsXP(2)), 0, "000000", 2},
      {"2000 SP4 administrator", OsProfile::windows2000(4), 0, "111111", 1},
      {"2000 SP4 user", asUser(OsProfile::windows2000(4)), 0, "000000", 2},
      {"2003 user", asUser(OsProfile::windowsServer2003()), 0, "000000", 2},
      {"Vista user", asUser(OsProfile::windowsVista()), 0, "111011", 1},
      {"Vista administrator", OsProfile::windowsVista(), 0, "111011", 1},
      {"XP SP2 administrator forcing HID", OsProfile::windowsXP(2), FORCE_HID_USAGE, "000000", 2},
      {"Vista forcing HID", OsProfile::windowsVista(), FORCE_HID_USAGE | 1, "000000", 2},
  };
  for (const auto& w : worlds) {
    // The platform code is left open here, as this test is about privileges and the family chosen
    // from them.
    const std::string expected = "status=0 code=[0-9]+ privileges=" + std::string(w.privileges) +
                                 " family=" + std::to_string(w.family) + " wow64=0 ibm=0\n.*" +
                                 privilegeLine(w.privileges);
    EXPECT_EXIT(startAndReport(w.profile, w.flags, false), testing::ExitedWithCode(0), expected) << w.world;
  }
}

TEST(Privileges, ForcingHidIsLogged) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(startAndReport(OsProfile::windowsXP(2), FORCE_HID_USAGE, false), testing::ExitedWithCode(0),
              "Going to run as FORCE_HID_USAGE");
}

TEST(PlatformFactory, MeasuresWow64AndTheIbmLaptop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(startAndReport(onWow64(OsProfile::windowsXP(3)), 0, true), testing::ExitedWithCode(0),
              "code=12 .* wow64=1 ibm=1\n.*Platform Type: 12\n.*The Current Machine Is IBM Laptop");
  // The counter-case: without the WOW64 profile and the registry key both answers are 0.
  EXPECT_EXIT(startAndReport(OsProfile::windowsXP(3), 0, false), testing::ExitedWithCode(0), "wow64=0 ibm=0");
}

}  // namespace
