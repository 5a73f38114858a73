/*
 * Maps the version reported by GetVersionExW to one of the SDK's platform codes. detect() branches
 * on the platform id, then on the major and minor version; XP's service pack comes from the
 * version structure, while that of Windows 2000 is parsed from registry text by detectWinNTSP().
 * Versions without a branch give PLATFORM_UNKNOWN.
 */
#include "os/PlatformType.h"

#include <cwchar>

#include "logger/Log.h"

namespace vorn {

DWORD CPlatformType::detect() const {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) {
    // Older systems reject the extended structure, so the basic one is tried next. Its fields are
    // copied into a cleared extended one, where wServicePackMajor stays 0.
    OSVERSIONINFOW basic{};
    basic.dwOSVersionInfoSize = sizeof(basic);
    if (!GetVersionExW(&basic)) return PLATFORM_UNKNOWN;
    version = OSVERSIONINFOEXW{};
    version.dwMajorVersion = basic.dwMajorVersion;
    version.dwMinorVersion = basic.dwMinorVersion;
    version.dwPlatformId = basic.dwPlatformId;
    wmemcpy(version.szCSDVersion, basic.szCSDVersion, 128);
  }
  version.szCSDVersion[127] = L'\0';

  if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    if (version.dwMajorVersion != 4) return PLATFORM_UNKNOWN;
    // The second character tells the editions apart: " A " gives PLATFORM_WIN98SE, an empty text
    // PLATFORM_WIN98. The first is tested so that nothing behind a terminator is relied on.
    if (version.dwMinorVersion == 10)
      return version.szCSDVersion[0] != L'\0' && version.szCSDVersion[1] == L'A' ? PLATFORM_WIN98SE
                                                                                 : PLATFORM_WIN98;
    if (version.dwMinorVersion == 90) return PLATFORM_WINME;
    return PLATFORM_UNKNOWN;
  }
  if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    if (version.dwMajorVersion <= 4) return PLATFORM_WINNT4;
    // The minor version is not looked at: 6.0 and 6.1 both give PLATFORM_VISTA.
    if (version.dwMajorVersion == 6) return PLATFORM_VISTA;
    if (version.dwMajorVersion == 5) {
      switch (version.dwMinorVersion) {
        case 0: return detectWinNTSP();
        case 1: return detectWinXPSP(version.wServicePackMajor);
        case 2: return PLATFORM_WIN2003;
        default: return PLATFORM_UNKNOWN;
      }
    }
  }
  return PLATFORM_UNKNOWN;
}

DWORD CPlatformType::detectWinXPSP(WORD servicePackMajor) {
  switch (servicePackMajor) {
    case 2: return PLATFORM_WINXP_SP2;
    case 3: return PLATFORM_WINXP_SP3;
    default: return PLATFORM_WINXP;
  }
}

DWORD CPlatformType::detectWinNTSP() const {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return PLATFORM_WIN2K;
  WCHAR text[128] = {};
  DWORD type = 0;
  // One character is held back for a terminator, which registry text may lack.
  DWORD size = sizeof(text) - sizeof(WCHAR);
  const LONG result = RegQueryValueExW(key, L"CSDVersion", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_SZ) return PLATFORM_WIN2K;
  // The size is now the stored length in bytes: "Service Pack 3" with its terminator gives 30, so
  // index 15 is set.
  text[size / sizeof(WCHAR) < 127 ? size / sizeof(WCHAR) : 127] = L'\0';

  if (text[0] == L'\0') {
    VORN_LOG(LOG_ERROR, "CPlatformType::detectWinNTSP - CSDVersion registry key is empty");
    kav_assert(0);
    return PLATFORM_UNKNOWN;
  }
  const wchar_t* blank = wcsrchr(text, L' ');
  if (!blank) {
    VORN_LOG(LOG_ERROR, "CPlatformType::detectWinNTSP - failed to parse CSDVersion registry key");
    return PLATFORM_WIN2K;
  }
  const wchar_t* digit = blank + 1;
  while (*digit == L' ') ++digit;
  unsigned servicePack = 0;
  // The bound keeps the number from overflowing: at most 999 is extended, to 9999.
  for (; *digit >= L'0' && *digit <= L'9' && servicePack < 1000; ++digit)
    servicePack = servicePack * 10 + static_cast<unsigned>(*digit - L'0');
  if (servicePack == 1 || servicePack == 2) return PLATFORM_WIN2K;
  if (servicePack == 3) return PLATFORM_WIN2K_SP3;
  return PLATFORM_WIN2K_SP4;
}

}  // namespace vorn
