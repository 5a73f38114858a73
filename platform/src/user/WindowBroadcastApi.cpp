// Registered window messages and system-wide broadcasts.
#include <wchar.h>

#include "user/WindowMessageRegistry.h"
#include "user/WindowStation.h"
#include "win/Errors.h"
#include "win/User.h"

using platform::WindowStation;

namespace {

// Applies to each window's send on its own, so the windows reached in turn can add up to more than
// this.
constexpr DWORD kBroadcastTimeoutMs = 30000;

}  // namespace

UINT RegisterWindowMessageW(LPCWSTR lpString) {
  if (!lpString) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  using platform::WindowMessageRegistry;
  // Counting stops one unit past the longest name, so an overlong string is not scanned to its
  // end, yet its length still makes registerName reject it.
  const std::size_t length = ::wcsnlen(lpString, WindowMessageRegistry::kMaxName + 1);
  return WindowMessageRegistry::instance().registerName(std::wstring_view(lpString, length));
}

LONG BroadcastSystemMessageW(DWORD flags, LPDWORD lpInfo, UINT Msg, WPARAM wParam, LPARAM lParam) {
  const DWORD recipients = lpInfo ? *lpInfo : BSM_ALLCOMPONENTS;
  // BSM_ALLCOMPONENTS is zero and has no applications bit, so it needs its own test.
  if (recipients != BSM_ALLCOMPONENTS && !(recipients & BSM_APPLICATIONS)) return 1;  // no windows to reach
  auto& station = WindowStation::instance();
  WindowStation::SendOptions options;
  options.wait = !(flags & (BSF_POSTMESSAGE | BSF_SENDNOTIFYMESSAGE));
  options.timeoutMs = kBroadcastTimeoutMs;
  options.abortIfHung = flags & BSF_NOHANG;
  options.noTimeoutIfNotHung = flags & BSF_NOTIMEOUTIFNOTHUNG;
  for (HWND target : station.broadcastTargets(flags & BSF_IGNORECURRENTTASK)) {
    if (flags & BSF_POSTMESSAGE) {
      station.post(target, 0, Msg, wParam, lParam);
      continue;
    }
    LRESULT result = 0;
    // A send that fails is not taken as a denial and the loop goes on. With BSF_QUERY the first
    // denial ends the broadcast, so later windows never get the message.
    if (station.send(target, Msg, wParam, lParam, options, result) && (flags & BSF_QUERY) &&
        result == BROADCAST_QUERY_DENY)
      return 0;
  }
  return 1;
}
