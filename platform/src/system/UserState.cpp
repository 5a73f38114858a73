// What the profile says of the user and the network.
#include "platform/Machine.h"
#include "win/Internet.h"
#include "win/Shell.h"

BOOL IsUserAnAdmin() { return platform::Machine::instance().profile().administrator ? TRUE : FALSE; }

BOOL InternetGetConnectedState(LPDWORD lpdwFlags, DWORD) {
  const bool connected = platform::Machine::instance().profile().internetConnected;
  if (lpdwFlags)
    *lpdwFlags = connected ? INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_CONFIGURED : INTERNET_CONNECTION_OFFLINE;
  return connected ? TRUE : FALSE;
}
