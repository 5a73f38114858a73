// ReadFileEx and CancelIo: the asynchronous reads of HID interface files.
#include "hid/HidFile.h"
#include "platform/HandleTable.h"
#include "platform/ThreadIdentity.h"
#include "win/Errors.h"
#include "win/Overlapped.h"

namespace {

BOOL failed(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL ReadFileEx(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPOVERLAPPED lpOverlapped,
                LPOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine) {
  const auto object = platform::HandleTable::instance().lookupAs<platform::FileObject>(hFile);
  if (!object) return failed(ERROR_INVALID_HANDLE);
  if (!lpOverlapped || !lpCompletionRoutine) return failed(ERROR_INVALID_PARAMETER);
  // A null buffer of length 0 passes here, but readAsync() refuses it as shorter than a report.
  if (!lpBuffer && nNumberOfBytesToRead) return failed(ERROR_NOACCESS);
  const auto hid = std::dynamic_pointer_cast<platform::HidFile>(object);
  if (!hid) return failed(ERROR_INVALID_FUNCTION);
  if (const DWORD error = hid->readAsync(lpBuffer, nNumberOfBytesToRead, lpOverlapped, lpCompletionRoutine))
    return failed(error);
  // Cleared because callers of ReadFileEx check the last error even after TRUE.
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Aborts only the calling thread's reads; their routines still get queued, with
// ERROR_OPERATION_ABORTED. For other kinds of file it succeeds without doing anything, as
// ReadFileEx here leaves reads pending on HID files alone.
BOOL CancelIo(HANDLE hFile) {
  const auto object = platform::HandleTable::instance().lookupAs<platform::FileObject>(hFile);
  if (!object) return failed(ERROR_INVALID_HANDLE);
  if (const auto hid = std::dynamic_pointer_cast<platform::HidFile>(object)) hid->cancel(platform::currentThreadId());
  return TRUE;
}
