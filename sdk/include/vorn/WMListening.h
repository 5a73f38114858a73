// Window messages that tell an application about drives.
//
// A window added with WMListening::addListener is posted, from the SDK's poll
// thread, one message per device event, with the device's id in wParam:
//   WM_UFD_CONNECTED     a drive arrived (also once for every drive already
//                        present when the window is added), lParam 0;
//   WM_UFD_DISCONNECTED  it left, lParam 0;
//   WM_UFD_UPDATED       its record or state changed, lParam the reason
//                        (UFD_UPDATE_*);
//   WM_UFD_EVENT4        another process announced event 4, lParam 0.
// Ids are 1, 2, 3 ... in the order devices are first named, never reused in
// the process and never 0. A drive that comes back keeps its id; after the
// last SDK::fini the ids given before name no device.
#pragma once

#include <windows.h>

#include "vorn/DeviceFilter.h"
#include "vorn/UFD.h"

namespace vorn {

inline constexpr UINT WM_UFD_CONNECTED = 0x524;
inline constexpr UINT WM_UFD_DISCONNECTED = 0x525;
// Sent by the SDK to its own poll window only.
inline constexpr UINT WM_UFD_SEND_UPDATE = 0x526;
inline constexpr UINT WM_UFD_UPDATED = 0x527;
inline constexpr UINT WM_UFD_EVENT4 = 0x528;

// lParam of WM_UFD_UPDATED.
inline constexpr LPARAM UFD_UPDATE_RECORD = 0;
inline constexpr LPARAM UFD_UPDATE_SECURE_AREA_OPENED = 1;
inline constexpr LPARAM UFD_UPDATE_SECURE_AREA_CLOSED = 2;
inline constexpr LPARAM UFD_UPDATE_WRITE_PROTECTION_OFF = 3;
inline constexpr LPARAM UFD_UPDATE_WRITE_PROTECTION_ON = 4;
inline constexpr LPARAM UFD_UPDATE_RECONNECTED = 5;
inline constexpr LPARAM UFD_UPDATE_RECONNECTED_Q5 = 6;
inline constexpr LPARAM UFD_UPDATE_RECONNECTED_Q5_DETACH_ATTACH = 7;
inline constexpr LPARAM UFD_UPDATE_RECONNECTED_Q5_NON_ADMIN = 8;

// Call after SDK::init, from the application's thread, never from a window
// procedure that the messages reach while the SDK delivers them. Adding
// starts device polling; the window gets the drives present within one poll
// cycle (250 ms).
namespace WMListening {

// Registers `window` with a clone of `filter` (null: every device); a window
// registered already keeps its first registration.
void addListener(HWND window, const IDeviceFilter* filter);
// Unregisters `window`; once this returns nothing more is posted to it.
// Nothing for a window never added.
void removeListener(HWND window);
// The device of `id`; false, `device` unchanged, for 0, an id never given or
// one whose device the last SDK::fini dropped.
bool getCUFD(DWORD id, CUFD& device);

}  // namespace WMListening

}  // namespace vorn
