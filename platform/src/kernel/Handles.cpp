/*
 * Turns handles into objects, and closes and duplicates them. The two pseudo-handles are constants
 * that never enter the handle table, so resolveHandle() and CloseHandle() treat them before they
 * turn to it.
 */
#include "kernel/Handles.h"

#include <unistd.h>

#include "kernel/Thread.h"
#include "platform/HandleTable.h"
#include "win/Errors.h"
#include "win/Handles.h"

namespace platform {
namespace {

// The running process: waitable, and signalled only once it has ended,
// which no thread of it sees.
class CurrentProcess : public KernelObject {
 public:
  bool isWaitable() const override { return true; }
};

bool isPseudoHandle(HANDLE handle) {
  return handle == kCurrentProcessPseudoHandle || handle == kCurrentThreadPseudoHandle;
}

}  // namespace

std::shared_ptr<KernelObject> resolveHandle(HANDLE handle) {
  // The answer depends on the caller. Duplicating this pseudo-handle therefore gives a table
  // handle that names the duplicating thread, whoever uses it later.
  if (handle == kCurrentThreadPseudoHandle) return Thread::current();
  if (handle == kCurrentProcessPseudoHandle) {
    static const std::shared_ptr<KernelObject> process = std::make_shared<CurrentProcess>();
    return process;
  }
  return HandleTable::instance().lookup(handle);
}

}  // namespace platform

BOOL CloseHandle(HANDLE hObject) {
  // A pseudo-handle has no table entry, so closing it succeeds without effect.
  if (platform::isPseudoHandle(hObject)) return TRUE;
  if (!platform::HandleTable::instance().close(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     LPHANDLE lpTargetHandle, DWORD, BOOL, DWORD dwOptions) {
  // Compared by value, so even a table handle that names this process is refused.
  if (hSourceProcessHandle != platform::kCurrentProcessPseudoHandle ||
      hTargetProcessHandle != platform::kCurrentProcessPseudoHandle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto object = platform::resolveHandle(hSourceHandle);
  // The source must be resolved before it is closed, or the lookup would fail. The reference in
  // object also keeps the count above one, so moving the last handle does not run
  // onLastHandleClosed().
  if (dwOptions & DUPLICATE_CLOSE_SOURCE) CloseHandle(hSourceHandle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lpTargetHandle) return TRUE;
  *lpTargetHandle = platform::HandleTable::instance().insert(std::move(object));
  return TRUE;
}

HANDLE GetCurrentProcess() { return platform::kCurrentProcessPseudoHandle; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
