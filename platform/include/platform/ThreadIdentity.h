// Win32 thread ids for every thread of the process, and hooks that run when a
// thread ends (mutex abandonment, message-queue teardown).
#pragma once

#include <functional>

#include "win/Types.h"

namespace platform {

// The calling thread's id: assigned on first use, never 0, never reused.
DWORD currentThreadId();

// Runs `hook` on the calling thread when it exits (after its own code ended),
// in reverse order of registration.
void atThreadExit(std::function<void()> hook);

}  // namespace platform
