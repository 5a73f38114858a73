// The one wait loop under WaitForSingleObject, WaitForMultipleObjects,
// SleepEx, MsgWaitForMultipleObjects and GetMessageW.
#pragma once

#include <functional>

#include "win/Types.h"

namespace platform {

struct WaitRequest {
  const HANDLE* handles = nullptr;
  DWORD count = 0;
  bool waitAll = false;
  DWORD timeoutMs = 0;     // machine milliseconds, INFINITE for none
  bool alertable = false;  // queued APCs of the calling thread run and end the wait
  // Evaluated with the dispatcher lock held; true ends the wait with
  // WAIT_OBJECT_0 + count (MsgWaitForMultipleObjects' "input available").
  std::function<bool()> extraCondition;
};

// Blocks the calling thread. Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i,
// WAIT_OBJECT_0 + count (extra condition), WAIT_IO_COMPLETION (APCs ran),
// WAIT_TIMEOUT, or WAIT_FAILED with the last error set (a bad handle gives
// ERROR_INVALID_HANDLE). Wakes at every Dispatcher::notifyAll() and at every
// notify() of one of its objects.
DWORD waitFor(const WaitRequest& request);

}  // namespace platform
