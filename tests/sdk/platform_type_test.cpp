/*
 * Checks how a Windows version is turned into the small platform code that the SDK branches on.
 * Each case resets the simulated machine to a profile, optionally edits the service pack text in
 * its registry, and then runs detect() on a new object. On Windows 2000 the service pack comes
 * from the CSDVersion registry value, so the later tests feed that value odd, missing and
 * unterminated text. The reset has to come before the registry edit, which is made on top of the
 * chosen profile.
 */
#include <gtest/gtest.h>

#include <string>
#include <windows.h>

#include "os/PlatformType.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"

namespace {

using platform::OsProfile;
using vorn::CPlatformType;

// The other fields keep XP SP2's values, so these rows differ from XP in the version numbers
// alone.
OsProfile withVersion(DWORD platformId, DWORD major, DWORD minor) {
  OsProfile profile = OsProfile::windowsXP(2);
  profile.platformId = platformId;
  profile.majorVersion = major;
  profile.minorVersion = minor;
  return profile;
}

// With extendedOnly the basic query still works, and XP SP3 falls back to plain XP's code 10;
// without it no version is known and the code is 0.
OsProfile failing(OsProfile profile, bool extendedOnly) {
  (extendedOnly ? profile.extendedVersionFails : profile.versionQueryFails) = true;
  return profile;
}

// ASSERT macros need a void function, and a failure here leaves this helper but not the calling
// test.
void setServicePackText(const wchar_t* text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring value(text);
  // The size is in bytes and includes the terminator: "Service Pack 3" has 14 characters, so (14 +
  // 1) * 2 = 30.
  RegSetValueExW(key, L"CSDVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

void deleteServicePackText() {
  HKEY key = nullptr;
  RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_ALL_ACCESS, &key);
  RegDeleteValueW(key, L"CSDVersion");
  RegCloseKey(key);
}

TEST(CPlatformType, CodesFollowTheWindowsVersion) {
  // Versions between or beyond the known ones give 0, but NT 3.51 shares NT 4's code, 6.1 shares
  // Vista's, and a 2000 service pack above 4 stays at 8.
  const struct {
    const char* name;
    OsProfile profile;
    DWORD code;
  } cases[] = {
      {"98", OsProfile::windows98(false), 2},
      {"98 SE", OsProfile::windows98(true), 3},
      {"Me", OsProfile::windowsMe(), 4},
      {"95", withVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 0), 0},
      {"9x 5.0", withVersion(VER_PLATFORM_WIN32_WINDOWS, 5, 10), 0},
      {"Win32s", withVersion(VER_PLATFORM_WIN32s, 3, 10), 0},
      {"NT 4", OsProfile::windowsNT4(), 5},
      {"NT 3.51", withVersion(VER_PLATFORM_WIN32_NT, 3, 51), 5},
      {"2000", OsProfile::windows2000(0), 6},  // no "CSDVersion" value
      {"2000 SP1", OsProfile::windows2000(1), 6},
      {"2000 SP2", OsProfile::windows2000(2), 6},
      {"2000 SP3", OsProfile::windows2000(3), 7},
      {"2000 SP4", OsProfile::windows2000(4), 8},
      {"2000 SP5", OsProfile::windows2000(5), 8},
      {"2003", OsProfile::windowsServer2003(), 9},
      {"XP", OsProfile::windowsXP(0), 10},
      {"XP SP1", OsProfile::windowsXP(1), 10},
      {"XP SP2", OsProfile::windowsXP(2), 11},
      {"XP SP3", OsProfile::windowsXP(3), 12},
      {"XP SP3, basic query only", failing(OsProfile::windowsXP(3), true), 10},
      {"XP, no version query", failing(OsProfile::windowsXP(2), false), 0},
      {"5.3", withVersion(VER_PLATFORM_WIN32_NT, 5, 3), 0},
      {"Vista", OsProfile::windowsVista(), 13},
      {"6.1", withVersion(VER_PLATFORM_WIN32_NT, 6, 1), 13},
      {"7.0", withVersion(VER_PLATFORM_WIN32_NT, 7, 0), 0},
  };
  for (const auto& c : cases) {
    platform::Machine::instance().reset(c.profile);
    EXPECT_EQ(CPlatformType().detect(), c.code) << c.name;
  }
}

TEST(CPlatformType, Windows2000ReadsTheServicePackFromTheRegistry) {
  // These outcomes are fixed even where the text is malformed: an extra space is skipped, a number
  // too big for an integer counts as a high service pack, and empty text gives 0, unlike a missing
  // value, which gives 6.
  const struct {
    const wchar_t* text;
    DWORD code;
  } cases[] = {
      {L"Service Pack 3", 7},  {L"Service Pack 4", 8},  {L"Service Pack 2", 6}, {L"Service Pack 1", 6},
      {L"ServicePack4", 6},    {L"Service Pack", 8},    {L"Service Pack  3", 7}, {L"Service Pack 33", 8},
      {L"Service Pack 99999999999999999999", 8},        {L"", 0},
  };
  for (const auto& c : cases) {
    // The profile itself is SP4, code 8, so any other result shows that the registry text decided.
    platform::Machine::instance().reset(OsProfile::windows2000(4));
    setServicePackText(c.text);
    EXPECT_EQ(CPlatformType().detect(), c.code) << std::string(c.text, c.text + wcslen(c.text));
  }
  platform::Machine::instance().reset(OsProfile::windows2000(4));
  deleteServicePackText();
  EXPECT_EQ(CPlatformType().detect(), 6u);
}

TEST(CPlatformType, AnUnterminatedServicePackTextIsReadWithinItsValue) {
  platform::Machine::instance().reset(OsProfile::windows2000(4));
  HKEY key = nullptr;
  RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_ALL_ACCESS, &key);
  const std::wstring text = L"Service Pack 3";
  // 14 characters make 28 bytes with no terminator. The registry returns such data as stored, so
  // the reader has to stop at the value's size.
  RegSetValueExW(key, L"CSDVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                 static_cast<DWORD>(text.size() * sizeof(WCHAR)));
  RegCloseKey(key);
  EXPECT_EQ(CPlatformType().detect(), 7u);
}

}  // namespace
