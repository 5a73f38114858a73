// Closing and duplicating handles, and the current process.
#pragma once

#include "win/Types.h"

using LPHANDLE = HANDLE*;

inline constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x00000001;
inline constexpr DWORD DUPLICATE_SAME_ACCESS = 0x00000002;

// Standard access rights, shared by every object type.
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD STANDARD_RIGHTS_REQUIRED = 0x000F0000;

// Closes any handle (files, devices, events, threads, ...). FALSE with
// ERROR_INVALID_HANDLE for a handle that is not open (closed twice, never
// handed out, null). Closing a pseudo-handle does nothing and succeeds.
BOOL CloseHandle(HANDLE hObject);

// Both process handles must be GetCurrentProcess(). A pseudo-handle source
// gives a real handle to the calling thread or the process. Access and
// inheritance are not modelled. DUPLICATE_CLOSE_SOURCE closes the source even
// when the duplication fails.
BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);

// The pseudo-handle (HANDLE)-1, equal to INVALID_HANDLE_VALUE as on Windows.
// A wait on it never ends by a signal.
HANDLE GetCurrentProcess();
// The host process id.
DWORD GetCurrentProcessId();
