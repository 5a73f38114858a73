/*
 * Measures the running Windows once and picks version-dependent objects from the result. The
 * constructor detects the platform code first, because measurePrivileges() needs it, and takes the
 * IBM laptop flag from the presence of either of two registry keys. createConnectEvent() and
 * CreateHIDPollImpl() later consult the stored code, and the caller owns the new object they
 * return.
 */
#include "os/PlatformFactory.h"

#include "core/InitFlags.h"
#include "discovery/DeviceEventWin.h"
#include "discovery/DevicePollWinHID.h"
#include "logger/Log.h"
#include "os/PlatformType.h"
#include "os/Registry.h"
#include "vorn/SDK.h"

namespace vorn {
namespace {

// The arrival wait of Windows 2000, XP and Vista.
constexpr int CONNECT_WAIT_FACTOR = 8;
// The last code of the NT 5 and 6 range that arrivals know.
constexpr DWORD LAST_EVENT_PLATFORM = 14;

}  // namespace

CPlatformFactory::CPlatformFactory() {
  m_platformCode = CPlatformType().detect();
  m_ibmLaptop = RegistryKeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\IBM\\QConnect") ||
                RegistryKeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\IBM\\TPHOTKEY");
  m_privileges = measurePrivileges(m_platformCode);
  VORN_LOG(LOG_INFO, "UserPrivileges are set to S[%d] D[%d] O[%d] W[%d] F[%d]", m_privileges[PRIVILEGE_S],
           m_privileges[PRIVILEGE_D], m_privileges[PRIVILEGE_O], m_privileges[PRIVILEGE_W],
           m_privileges[PRIVILEGE_F]);
  m_wow64 = detectWow64();
  VORN_LOG(LOG_INFO, "Platform Type: %d", m_platformCode);
  if (m_ibmLaptop) VORN_LOG(LOG_INFO, "The Current Machine Is IBM Laptop");
}

std::array<bool, PRIVILEGE_COUNT> CPlatformFactory::measurePrivileges(DWORD platformCode) {
  std::array<bool, PRIVILEGE_COUNT> privileges{};
  // Under this flag each privilege stays false whatever the platform, so private commands go by
  // HID, not by SCSI pass-through.
  if (StoredInitFlags() & FORCE_HID_USAGE) {
    VORN_LOG(LOG_INFO, "Going to run as FORCE_HID_USAGE");
    return privileges;
  }
  // Vista is answered without the volume probe: each privilege but PRIVILEGE_W is granted.
  if (platformCode == PLATFORM_VISTA) {
    privileges.fill(true);
    privileges[PRIVILEGE_W] = false;
    return privileges;
  }
  // On the NT family, opening a volume for raw reading and writing takes administrator rights, so
  // the open itself is the test; nothing is read or written. Success grants all privileges,
  // failure none.
  const HANDLE volume = CreateFileW(L"\\\\.\\C:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (volume != INVALID_HANDLE_VALUE) {
    CloseHandle(volume);
    privileges.fill(true);
  }
  return privileges;
}

bool CPlatformFactory::detectWow64() {
  using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, BOOL*);
  const HMODULE kernel = LoadLibraryW(L"kernel32.dll");
  if (!kernel) return false;
  // The cast through void (*)() says the change of function type is meant.
  const auto isWow64Process = reinterpret_cast<IsWow64ProcessFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "IsWow64Process")));
  BOOL wow64 = FALSE;
  // A Windows without IsWow64Process gives a null pointer, and the answer is then false. The value
  // of wow64 counts only if the call succeeded.
  const bool asked = isWow64Process && isWow64Process(GetCurrentProcess(), &wow64);
  FreeLibrary(kernel);
  return asked && wow64;
}

// Codes 1 to 4 are outside the NT family; 0 counts as inside.
bool CPlatformFactory::isNTFamily() const { return m_platformCode < 1 || m_platformCode > 4; }

bool CPlatformFactory::isReconnectCountingPlatform(DWORD platformCode) {
  return platformCode == 3 || (platformCode >= 7 && platformCode <= 14);
}

std::unique_ptr<CDeviceEvent> CPlatformFactory::createConnectEvent() const {
  switch (m_platformCode) {
    case PLATFORM_WIN98:
    case PLATFORM_WIN98SE: return std::make_unique<CDeviceEventConnectWin>(0);
    case PLATFORM_WINME: return std::make_unique<CDeviceEventConnectWinMe>();
    case PLATFORM_WIN2K:
    case PLATFORM_WIN2K_SP3:
    case PLATFORM_WIN2K_SP4:
    case PLATFORM_WIN2003: return std::make_unique<CDeviceEventConnectWin2k>(CONNECT_WAIT_FACTOR);
    case PLATFORM_WINXP:
    case PLATFORM_WINXP_SP2:
    case PLATFORM_WINXP_SP3:
    case PLATFORM_VISTA:
    case LAST_EVENT_PLATFORM: return std::make_unique<CDeviceEventConnectWin>(CONNECT_WAIT_FACTOR);
    // Codes without a case, PLATFORM_WINNT4 among them, end here and get null.
    default: kav_assert(false); return nullptr;
  }
}

std::unique_ptr<CDeviceEvent> CPlatformFactory::createDisconnectEvent() const {
  return std::make_unique<CDeviceEventDisconnectWin>();
}

std::unique_ptr<CDevicePollImpl> CPlatformFactory::CreateHIDPollImpl() const {
  // An unfamiliar code is only logged; the same implementation is returned either way.
  if (m_platformCode < PLATFORM_WIN98 || m_platformCode > LAST_EVENT_PLATFORM || m_platformCode == PLATFORM_WINNT4)
    VORN_LOG(LOG_TRACE, "CPlatformFactory::CreateHIDPollImpl - not familiar with windows type, still continue ...");
  return std::make_unique<CDevicePollWinHID>();
}

}  // namespace vorn
