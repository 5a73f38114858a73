// What Windows the machine is: version, service pack, the user's rights.
#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "win/Types.h"

namespace platform {

struct OsProfile {
  // GetVersionExW fields.
  DWORD majorVersion = 5;
  DWORD minorVersion = 1;
  DWORD buildNumber = 2600;
  DWORD platformId = 2;  // VER_PLATFORM_WIN32_NT
  std::wstring csdVersion = L"Service Pack 2";
  WORD servicePackMajor = 2;
  WORD servicePackMinor = 0;
  WORD suiteMask = 0x100;  // VER_SUITE_SINGLEUSERTS
  BYTE productType = 1;    // VER_NT_WORKSTATION
  // The extended query fails (only the basic one answers), as on old systems.
  bool extendedVersionFails = false;
  // Both version queries fail.
  bool versionQueryFails = false;

  // The user is an administrator: may open volumes for writing, write HKLM.
  bool administrator = true;
  // An IBM laptop's hot-key software is installed.
  bool ibmLaptop = false;
  // HKLM "SYSTEM\MountedDevices" opens only for administrators (a locked-down
  // machine); others get ERROR_ACCESS_DENIED.
  bool mountedDevicesAdminOnly = false;
  // The process runs under WOW64.
  bool wow64 = false;
  // The ANSI code page (1252, 932, 936, ...).
  UINT ansiCodePage = 1252;
  // The user-interface language (LANGID).
  WORD userLanguage = 0x0409;
  // The language the system was installed in (LANGID).
  WORD systemLanguage = 0x0409;
  // InternetGetConnectedState answers connected.
  bool internetConnected = true;
  // The screen's LOGPIXELSX and LOGPIXELSY.
  UINT screenDpi = 96;
  // The fourth part of the system files' version (5.1.2600.2180 on XP SP2).
  WORD systemFileRevision = 2180;

  static OsProfile windows98(bool secondEdition);
  static OsProfile windowsMe();
  static OsProfile windowsNT4();
  static OsProfile windows2000(int servicePack);
  static OsProfile windowsXP(int servicePack);
  static OsProfile windowsServer2003();
  static OsProfile windowsVista();

  // Loads from / saves to "profile.ini" in a machine folder. load() keeps the
  // defaults for missing keys and returns false when the file is unreadable.
  bool load(const std::filesystem::path& file);
  bool save(const std::filesystem::path& file) const;
  // One line per field, for the program that prints the profile.
  std::wstring describe() const;
};

}  // namespace platform
