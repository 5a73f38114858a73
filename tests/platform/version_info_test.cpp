/*
 * Checks what the Windows version and language calls report for a simulated machine. Each test
 * hands an OsProfile to the one shared Machine through reset(), then calls the Win32 functions and
 * compares their answers with that profile. The reset has to come before the calls, since they
 * take their answers from the machine's current state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/Machine.h"
#include "win/Errors.h"
#include "win/Version.h"

namespace {

class VersionInfo : public ::testing::Test {
 protected:
  // The machine is a singleton, so a profile left in place here would still be answering in the
  // next test.
  void TearDown() override { platform::Machine::instance().reset(); }
};

TEST_F(VersionInfo, EachProfileAnswersAsItsWindows) {
  struct Case {
    const char* name;
    platform::OsProfile profile;
    DWORD major, minor, build, platformId;
    const wchar_t* csd;
    bool extended;
    WORD servicePack;
    DWORD packed;  // GetVersion
  };
  // GetVersion packs the major version into the low byte, the minor into the next and, on NT, the
  // build into the high word: 5.1 build 2600 (0x0A28) gives 0x0A280105. Windows 98 sets the top
  // bit instead, and its dwBuildNumber repeats 4.10 above build 2222 (0x08AE).
  const Case cases[] = {
      {"XP SP2", platform::OsProfile::windowsXP(2), 5, 1, 2600, VER_PLATFORM_WIN32_NT, L"Service Pack 2", true, 2,
       0x0A280105},
      {"2000 SP4", platform::OsProfile::windows2000(4), 5, 0, 2195, VER_PLATFORM_WIN32_NT, L"Service Pack 4", true, 4,
       0x08930005},
      {"98 SE", platform::OsProfile::windows98(true), 4, 10, 0x040A08AE, VER_PLATFORM_WIN32_WINDOWS, L" A ", false, 0,
       0x80000A04},
      {"Vista", platform::OsProfile::windowsVista(), 6, 0, 6002, VER_PLATFORM_WIN32_NT, L"Service Pack 2", true, 2,
       0x17720006},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Machine::instance().reset(c.profile);

    OSVERSIONINFOW basic;
    // The 0xCC fill shows that the call writes each field checked below, and that it terminates
    // the text itself.
    std::memset(&basic, 0xCC, sizeof basic);
    basic.dwOSVersionInfoSize = sizeof basic;
    ASSERT_TRUE(GetVersionExW(&basic));
    EXPECT_EQ(basic.dwMajorVersion, c.major);
    EXPECT_EQ(basic.dwMinorVersion, c.minor);
    EXPECT_EQ(basic.dwBuildNumber, c.build);
    EXPECT_EQ(basic.dwPlatformId, c.platformId);
    EXPECT_EQ(std::wstring(basic.szCSDVersion), c.csd);

    OSVERSIONINFOEXW ex;
    std::memset(&ex, 0xCC, sizeof ex);
    ex.dwOSVersionInfoSize = sizeof ex;
    SetLastError(0);
    EXPECT_EQ(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)), c.extended ? TRUE : FALSE);
    if (c.extended) {
      EXPECT_EQ(ex.dwMajorVersion, c.major);
      EXPECT_EQ(std::wstring(ex.szCSDVersion), c.csd);
      EXPECT_EQ(ex.wServicePackMajor, c.servicePack);
      EXPECT_EQ(ex.wServicePackMinor, 0);
      EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
    } else {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(GetVersion(), c.packed);
  }
}

TEST_F(VersionInfo, QueriesFailAsTheProfileSays) {
  auto profile = platform::OsProfile::windowsXP(2);
  profile.versionQueryFails = true;
  platform::Machine::instance().reset(profile);
  OSVERSIONINFOW basic{};
  basic.dwOSVersionInfoSize = sizeof basic;
  EXPECT_FALSE(GetVersionExW(&basic));
  OSVERSIONINFOEXW ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  EXPECT_FALSE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));

  // Back to a machine that answers, so the failure below can only come from the size, one byte
  // short.
  platform::Machine::instance().reset();
  basic.dwOSVersionInfoSize = sizeof basic - 1;
  SetLastError(0);
  EXPECT_FALSE(GetVersionExW(&basic));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(VersionInfo, AServicePackTextTooLongIsCutAndTerminated) {
  auto profile = platform::OsProfile::windowsXP(2);
  profile.csdVersion = std::wstring(200, L'S');
  platform::Machine::instance().reset(profile);
  OSVERSIONINFOW basic{};
  basic.dwOSVersionInfoSize = sizeof basic;
  ASSERT_TRUE(GetVersionExW(&basic));
  // szCSDVersion holds 128 characters, so 127 of the 200 fit before the terminator.
  EXPECT_EQ(std::wstring(basic.szCSDVersion), std::wstring(127, L'S'));
}

TEST_F(VersionInfo, LanguagesComeFromTheProfileAndTheThreadLocaleIsPerThread) {
  auto profile = platform::OsProfile::windowsXP(2);
  profile.systemLanguage = 0x0407;
  profile.userLanguage = 0x040C;
  platform::Machine::instance().reset(profile);
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0407);
  EXPECT_EQ(GetUserDefaultLangID(), 0x040C);
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x040C);

  // A new thread starts with the user's locale, not a neutral one. It is joined first, so its
  // change to 0x0411 has certainly happened when this thread checks its own.
  std::thread([] {
    EXPECT_EQ(GetThreadLocale(), 0x040Cu);
    EXPECT_TRUE(SetThreadLocale(0x0411));
    EXPECT_EQ(GetThreadLocale(), 0x0411u);
  }).join();
  EXPECT_EQ(GetThreadLocale(), 0x040Cu) << "another thread's locale is its own";
  EXPECT_FALSE(SetThreadLocale(0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
