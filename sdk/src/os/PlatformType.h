// Which Windows the SDK runs on, as one small platform code.
#pragma once

#include <windows.h>

namespace vorn {

enum PlatformCode : DWORD {
  PLATFORM_UNKNOWN = 0,
  PLATFORM_WIN98 = 2,
  PLATFORM_WIN98SE = 3,
  PLATFORM_WINME = 4,
  PLATFORM_WINNT4 = 5,
  PLATFORM_WIN2K = 6,      // no service pack, 1 or 2, or unreadable
  PLATFORM_WIN2K_SP3 = 7,
  PLATFORM_WIN2K_SP4 = 8,  // 4 or any other service pack
  PLATFORM_WIN2003 = 9,    // version 5.2
  PLATFORM_WINXP = 10,     // before service pack 2
  PLATFORM_WINXP_SP2 = 11,
  PLATFORM_WINXP_SP3 = 12,
  PLATFORM_VISTA = 13,     // every NT 6.x
};

// Stateless; detect() asks the system each time.
class CPlatformType {
 public:
  virtual ~CPlatformType() = default;

  DWORD detect() const;

 private:
  // Windows 2000 by the registry's "CSDVersion" text.
  DWORD detectWinNTSP() const;
  // Windows XP by the service-pack number.
  static DWORD detectWinXPSP(WORD servicePackMajor);
};

}  // namespace vorn
