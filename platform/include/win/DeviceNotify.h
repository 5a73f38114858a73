// Device and power notifications to windows: WM_DEVICECHANGE with its
// broadcast structures, WM_POWERBROADCAST, and the registration of windows
// for device-interface notifications.
//
// Notifications are sent messages: the structure that lParam points to is
// valid while the window procedure runs. Device-interface notifications go
// to the windows registered for their class; volume and power broadcasts go
// to every top-level window. The machine raises them
// (platform::DeviceNotifier).
#pragma once

#include <cstddef>

#include "win/Types.h"

using HDEVNOTIFY = PVOID;
using PHDEVNOTIFY = HDEVNOTIFY*;

inline constexpr UINT WM_POWERBROADCAST = 0x0218;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;

// WM_DEVICECHANGE wParam.
inline constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;
inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEQUERYREMOVE = 0x8001;
inline constexpr WPARAM DBT_DEVICEQUERYREMOVEFAILED = 0x8002;
inline constexpr WPARAM DBT_DEVICEREMOVEPENDING = 0x8003;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr WPARAM DBT_DEVICETYPESPECIFIC = 0x8005;
inline constexpr WPARAM DBT_CUSTOMEVENT = 0x8006;

// dbch_devicetype.
inline constexpr DWORD DBT_DEVTYP_OEM = 0x00000000;
inline constexpr DWORD DBT_DEVTYP_VOLUME = 0x00000002;
inline constexpr DWORD DBT_DEVTYP_PORT = 0x00000003;
inline constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;
inline constexpr DWORD DBT_DEVTYP_HANDLE = 0x00000006;

// dbcv_flags.
inline constexpr WORD DBTF_MEDIA = 0x0001;
inline constexpr WORD DBTF_NET = 0x0002;

// RegisterDeviceNotificationW flags.
inline constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;
inline constexpr DWORD DEVICE_NOTIFY_SERVICE_HANDLE = 0x00000001;
inline constexpr DWORD DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 0x00000004;

// WM_POWERBROADCAST wParam.
inline constexpr WPARAM PBT_APMQUERYSUSPEND = 0x0000;
inline constexpr WPARAM PBT_APMQUERYSUSPENDFAILED = 0x0002;
inline constexpr WPARAM PBT_APMSUSPEND = 0x0004;
inline constexpr WPARAM PBT_APMRESUMECRITICAL = 0x0006;
inline constexpr WPARAM PBT_APMRESUMESUSPEND = 0x0007;
inline constexpr WPARAM PBT_APMBATTERYLOW = 0x0009;
inline constexpr WPARAM PBT_APMPOWERSTATUSCHANGE = 0x000A;
inline constexpr WPARAM PBT_APMOEMEVENT = 0x000B;
inline constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 0x0012;

struct DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
};
using PDEV_BROADCAST_HDR = DEV_BROADCAST_HDR*;

struct DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  WCHAR dbcc_name[1];  // the interface path, terminated; the structure grows with it
};
using PDEV_BROADCAST_DEVICEINTERFACE_W = DEV_BROADCAST_DEVICEINTERFACE_W*;

struct DEV_BROADCAST_VOLUME {
  DWORD dbcv_size;
  DWORD dbcv_devicetype;
  DWORD dbcv_reserved;
  DWORD dbcv_unitmask;  // bit 0 is A:
  WORD dbcv_flags;
};
using PDEV_BROADCAST_VOLUME = DEV_BROADCAST_VOLUME*;

// The x86_64 layouts. The name holds one UTF-16 code unit per element; a
// notification's dbch_size is offsetof(dbcc_name) plus its elements and the
// terminator.
static_assert(sizeof(DEV_BROADCAST_HDR) == 12);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid) == 12);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) == 28);
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32);
static_assert(sizeof(DEV_BROADCAST_VOLUME) == 20);
static_assert(offsetof(DEV_BROADCAST_VOLUME, dbcv_flags) == 16);

// hRecipient is a window (DEVICE_NOTIFY_SERVICE_HANDLE: ERROR_NOT_SUPPORTED,
// no services run here; not a window: ERROR_INVALID_WINDOW_HANDLE). The filter
// is a DEV_BROADCAST_DEVICEINTERFACE_W of at least 28 bytes naming the class,
// whose GUID DEVICE_NOTIFY_ALL_INTERFACE_CLASSES ignores; other filters fail
// with ERROR_INVALID_DATA (DBT_DEVTYP_HANDLE: ERROR_NOT_SUPPORTED). Each
// registration is sent its own copy of a matching notification, until it is
// unregistered or its window destroyed.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags);
// FALSE with ERROR_INVALID_HANDLE for a handle that is not registered.
BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle);
