// Asynchronous reads with completion routines, and their cancellation.
//
// A completion routine runs as a user-mode APC of the thread that issued the
// read, inside one of its alertable waits (SleepEx(..., TRUE), WaitFor...Ex),
// with the Win32 error (0, ERROR_OPERATION_ABORTED, ...), the bytes moved and
// the caller's OVERLAPPED. Buffer and OVERLAPPED belong to the caller and must
// stay valid until the routine has run; the routine runs exactly once for
// every read that ReadFileEx accepted, unless the issuing thread ends first.
#pragma once

#include "win/Types.h"

// OVERLAPPED.Internal while the request is in progress; afterwards it holds
// the request's Win32 error and InternalHigh the bytes moved.
inline constexpr ULONG_PTR STATUS_PENDING = 0x00000103;

inline bool HasOverlappedIoCompleted(const OVERLAPPED* lpOverlapped) {
  return lpOverlapped->Internal != STATUS_PENDING;
}

using LPOVERLAPPED_COMPLETION_ROUTINE = void(CALLBACK*)(DWORD dwErrorCode, DWORD dwNumberOfBytesTransfered,
                                                        LPOVERLAPPED lpOverlapped);

// Starts a read of input reports on a HID interface handle, whatever its open
// flags (see win/Hid.h), and returns at once; hEvent is left to the caller.
// FALSE (no routine will run) for a bad handle, a null OVERLAPPED or
// routine, a handle without read access, a request the device refuses, and
// files of other kinds (ERROR_INVALID_FUNCTION: nothing else reads this way).
BOOL ReadFileEx(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPOVERLAPPED lpOverlapped,
                LPOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine);

// Ends every read that the calling thread issued on the handle's file and
// that is still pending: each completes with ERROR_OPERATION_ABORTED (its
// routine queued as usual). Other threads' reads go on.
BOOL CancelIo(HANDLE hFile);
