// The shell's change notifications. Nothing here watches folders: the
// machine records what it is told (platform::ShellNotifications).
#pragma once

#include "win/Types.h"

// wEventId.
inline constexpr LONG SHCNE_MEDIAINSERTED = 0x00000020;
inline constexpr LONG SHCNE_MEDIAREMOVED = 0x00000040;
inline constexpr LONG SHCNE_DRIVEREMOVED = 0x00000080;
inline constexpr LONG SHCNE_DRIVEADD = 0x00000100;
inline constexpr LONG SHCNE_UPDATEDIR = 0x00001000;
inline constexpr LONG SHCNE_ASSOCCHANGED = 0x08000000;

// uFlags: the type of the items, and when to return.
inline constexpr UINT SHCNF_IDLIST = 0x0000;
inline constexpr UINT SHCNF_PATHA = 0x0001;
inline constexpr UINT SHCNF_DWORD = 0x0003;
inline constexpr UINT SHCNF_PATHW = 0x0005;
inline constexpr UINT SHCNF_TYPE = 0x00FF;
inline constexpr UINT SHCNF_FLUSH = 0x1000;
inline constexpr UINT SHCNF_FLUSHNOWAIT = 0x2000;

// Records the notification. With SHCNF_PATHW the two items are read as
// terminated wide paths (null items as empty, cut after 32768 characters);
// other item types are recorded without their items. Thread-safe.
void SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID dwItem2);
