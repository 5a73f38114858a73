// The Internet connected-state test of WinINet. The machine's profile says
// whether it is connected (OsProfile::internetConnected, yes by default).
// Thread-safe.
#pragma once

#include "win/Types.h"

inline constexpr DWORD INTERNET_CONNECTION_MODEM = 0x01;
inline constexpr DWORD INTERNET_CONNECTION_LAN = 0x02;
inline constexpr DWORD INTERNET_CONNECTION_PROXY = 0x04;
inline constexpr DWORD INTERNET_CONNECTION_OFFLINE = 0x20;
inline constexpr DWORD INTERNET_CONNECTION_CONFIGURED = 0x40;

// TRUE with INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_CONFIGURED when
// connected; FALSE with INTERNET_CONNECTION_OFFLINE otherwise.
BOOL InternetGetConnectedState(LPDWORD lpdwFlags, DWORD dwReserved);
