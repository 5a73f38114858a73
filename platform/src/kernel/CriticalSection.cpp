/*
 * Implements a recursive lock whose real state hangs off the section's DebugInfo pointer.
 * InitializeCriticalSection allocates that state and must come before the other calls;
 * DeleteCriticalSection frees it. The inner mutex is held only while owner and depth are examined
 * or changed, not for as long as the section is owned.
 */
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/ThreadIdentity.h"
#include "win/Synch.h"

// The section's out-of-line state.
struct RTL_CRITICAL_SECTION_DEBUG {
  std::mutex mutex;
  std::condition_variable released;
  // Zero means unowned, so no thread may have id 0.
  DWORD owner = 0;
  LONG depth = 0;
};

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  std::memset(lpCriticalSection, 0, sizeof *lpCriticalSection);
  lpCriticalSection->LockCount = -1;
  lpCriticalSection->DebugInfo = new RTL_CRITICAL_SECTION_DEBUG;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
  InitializeCriticalSection(lpCriticalSection);
  lpCriticalSection->SpinCount = dwSpinCount;
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  auto& state = *lpCriticalSection->DebugInfo;
  const DWORD tid = platform::currentThreadId();
  std::unique_lock lock(state.mutex);
  // The owner passes at once and only deepens its hold; other threads sleep until the owner is 0.
  state.released.wait(lock, [&] { return state.owner == 0 || state.owner == tid; });
  state.owner = tid;
  ++state.depth;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  auto& state = *lpCriticalSection->DebugInfo;
  const DWORD tid = platform::currentThreadId();
  std::lock_guard lock(state.mutex);
  if (state.owner != 0 && state.owner != tid) return FALSE;
  state.owner = tid;
  ++state.depth;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  auto& state = *lpCriticalSection->DebugInfo;
  {
    std::lock_guard lock(state.mutex);
    if (state.owner != platform::currentThreadId()) return;
    // After two enters the depth is 2, so the first leave stops here at 1 and the second one frees
    // the section.
    if (--state.depth > 0) return;
    state.owner = 0;
  }
  // Only one thread can take the section, so waking one is enough.
  state.released.notify_one();
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  delete lpCriticalSection->DebugInfo;
  lpCriticalSection->DebugInfo = nullptr;
}
