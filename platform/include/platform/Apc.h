// User-mode asynchronous procedure calls: work queued to one thread that runs
// only inside that thread's alertable waits (SleepEx, WaitFor...Ex, alertable
// message waits), in the order queued. Completion routines of ReadFileEx and
// WriteFileEx are delivered this way.
#pragma once

#include <functional>

#include "win/Types.h"

namespace platform {

// Thread-safe; never blocks on the target. False (and `routine` is dropped)
// when the thread is known to have ended: threads started by CreateThread and
// its kin, and threads that ever waited, are known; their routines still
// queued at their end are destroyed without running.
bool queueApc(DWORD threadId, std::function<void()> routine);

}  // namespace platform
