// Data calls on open file handles.
#include "files/FilesCommon.h"
#include "platform/HandleTable.h"
#include "win/Files.h"

using namespace platform;
using platform::files::fail;

namespace {

// Null when the handle is unknown or belongs to another kind of object. The shared pointer keeps
// the file alive for the whole call, even if another thread closes the handle meanwhile.
std::shared_ptr<FileObject> fileOf(HANDLE handle) { return HandleTable::instance().lookupAs<FileObject>(handle); }

// OffsetHigh 1 with Offset 2 gives 0x100000002. The high half is widened before the shift, as
// shifting a 32-bit value by 32 is undefined.
ULONGLONG offsetOf(const OVERLAPPED& overlapped) {
  return static_cast<ULONGLONG>(overlapped.u.s.Offset) | (static_cast<ULONGLONG>(overlapped.u.s.OffsetHigh) << 32);
}

// Common end of ReadFile and WriteFile. The count is stored even on failure, so a partial write
// stays visible to the caller. The transfer has already finished by now, so the OVERLAPPED gets
// its final values at once.
BOOL finishTransfer(DWORD error, DWORD done, LPDWORD count, LPOVERLAPPED overlapped) {
  if (count) *count = done;
  if (overlapped) {
    overlapped->Internal = error;
    overlapped->InternalHigh = done;
  }
  return error ? fail(error, FALSE) : TRUE;
}

}  // namespace

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  // Cleared before the checks, so that an early failure reports 0 bytes instead of a stale count.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  const auto file = fileOf(hFile);
  if (!file) return fail(ERROR_INVALID_HANDLE, FALSE);
  // A null buffer is accepted for a length of 0.
  if (!lpBuffer && nNumberOfBytesToRead) return fail(ERROR_NOACCESS, FALSE);
  ULONGLONG offset = 0;
  if (lpOverlapped) offset = offsetOf(*lpOverlapped);
  DWORD done = 0;
  // Without an OVERLAPPED, the null offset selects the file's own position.
  const DWORD error = file->read(lpBuffer, nNumberOfBytesToRead, lpOverlapped ? &offset : nullptr, done);
  return finishTransfer(error, done, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  const auto file = fileOf(hFile);
  if (!file) return fail(ERROR_INVALID_HANDLE, FALSE);
  if (!lpBuffer && nNumberOfBytesToWrite) return fail(ERROR_NOACCESS, FALSE);
  ULONGLONG offset = 0;
  if (lpOverlapped) offset = offsetOf(*lpOverlapped);
  DWORD done = 0;
  const DWORD error = file->write(lpBuffer, nNumberOfBytesToWrite, lpOverlapped ? &offset : nullptr, done);
  return finishTransfer(error, done, lpNumberOfBytesWritten, lpOverlapped);
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  const auto file = fileOf(hFile);
  if (!file) return fail(ERROR_INVALID_HANDLE, INVALID_SET_FILE_POINTER);
  LONGLONG distance = lDistanceToMove;
  // With a high part, the two halves form one signed 64-bit distance: high -1 and low -16 give
  // 0xFFFFFFFFFFFFFFF0, which is -16. The low half passes through DWORD first, since its sign
  // extension would overwrite the high half. Without a high part, the low half alone carries the
  // sign.
  if (lpDistanceToMoveHigh)
    distance = static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                                     static_cast<DWORD>(lDistanceToMove));
  ULONGLONG position = 0;
  // A caller without a high part could not be told a position above 0xFFFFFFFF, so seek refuses
  // such a target and leaves the position where it was.
  const ULONGLONG limit = lpDistanceToMoveHigh ? ~0ull : 0xFFFFFFFFull;
  if (const DWORD error = file->seek(distance, dwMoveMethod, position, limit))
    return fail(error, INVALID_SET_FILE_POINTER);
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
  // Position 0x1FFFFFFFF returns a low half equal to INVALID_SET_FILE_POINTER. Only the cleared
  // last error tells the caller that this is a success.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(position);
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
  const auto file = fileOf(hFile);
  if (!file) return fail(ERROR_INVALID_HANDLE, FALSE);
  ULONGLONG position = 0;
  if (const DWORD error = file->seek(liDistanceToMove.QuadPart, dwMoveMethod, position)) return fail(error, FALSE);
  // The new position is optional; the move has taken place either way.
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = static_cast<LONGLONG>(position);
  return TRUE;
}

BOOL SetEndOfFile(HANDLE hFile) {
  const auto file = fileOf(hFile);
  if (!file) return fail(ERROR_INVALID_HANDLE, FALSE);
  if (const DWORD error = file->setEndOfFile()) return fail(error, FALSE);
  return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  const auto file = fileOf(hFile);
  if (!file) return fail(ERROR_INVALID_HANDLE, INVALID_FILE_SIZE);
  ULONGLONG bytes = 0;
  if (const DWORD error = file->size(bytes)) return fail(error, INVALID_FILE_SIZE);
  // A size of 5 GiB is 0x140000000, so the high half is 1 and the result 0x40000000. A caller that
  // passes null gets only the low half.
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(bytes >> 32);
  // Needed because a valid low half can equal INVALID_FILE_SIZE.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(bytes);
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  const auto file = fileOf(hFile);
  if (!file) return fail(ERROR_INVALID_HANDLE, FALSE);
  if (!lpFileSize) return fail(ERROR_INVALID_PARAMETER, FALSE);
  ULONGLONG bytes = 0;
  if (const DWORD error = file->size(bytes)) return fail(error, FALSE);
  lpFileSize->QuadPart = static_cast<LONGLONG>(bytes);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  const auto file = fileOf(hFile);
  if (!file) return fail(ERROR_INVALID_HANDLE, FALSE);
  if (const DWORD error = file->flush()) return fail(error, FALSE);
  return TRUE;
}

DWORD GetFileType(HANDLE hFile) {
  if (fileOf(hFile)) return FILE_TYPE_DISK;
  // A live handle of another kind also answers FILE_TYPE_UNKNOWN, but leaves the last error alone;
  // only a handle missing from the table sets it.
  if (!HandleTable::instance().lookup(hFile)) SetLastError(ERROR_INVALID_HANDLE);
  return FILE_TYPE_UNKNOWN;
}
