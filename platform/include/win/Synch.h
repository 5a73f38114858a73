// Events, mutexes, semaphores, waits, sleeps and critical sections.
//
// Every wait and sleep runs on the machine's clock (platform::Clock), so tests
// that scale it make long time-outs short. All functions are thread-safe and
// report failures through the calling thread's last error.
#pragma once

#include "win/Handles.h"
#include "win/Types.h"

inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED = 0x00000080;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
inline constexpr DWORD WAIT_IO_COMPLETION = 0x000000C0;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3;
inline constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
inline constexpr DWORD MUTEX_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | MUTEX_MODIFY_STATE;
inline constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;
inline constexpr DWORD SEMAPHORE_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3;

// Named objects. Names are case-sensitive and at most MAX_PATH characters
// (longer: ERROR_FILENAME_EXCED_RANGE); "Global\" and "Local\" name the same
// namespace; any other backslash fails with ERROR_PATH_NOT_FOUND. Events,
// mutexes and semaphores share one namespace: a name taken by another type
// fails with ERROR_INVALID_HANDLE. Creating an existing object opens it,
// ignores the other arguments and sets ERROR_ALREADY_EXISTS (ERROR_SUCCESS
// otherwise). A name lives while a handle to it is open. Named mutexes are
// shared with the other processes of the machine folder; the rest are
// process-local. Security attributes and access rights are not modelled.

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
// ERROR_FILE_NOT_FOUND when no event has the name.
HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// A mutex is recursive for its owner and needs one release per acquisition.
// When the owning thread ends (or, for a named mutex, the owning process
// dies) the next wait that takes it returns WAIT_ABANDONED_0 + i. An existing
// mutex is opened without taking ownership, whatever bInitialOwner says.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
// FALSE with ERROR_NOT_OWNER unless the calling thread owns the mutex.
BOOL ReleaseMutex(HANDLE hMutex);

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                        LPCWSTR lpName);
// FALSE with ERROR_TOO_MANY_POSTS when the count would pass the maximum.
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);

// Waits on events, mutexes, semaphores and threads (a thread is signalled
// when it has ended). Up to MAXIMUM_WAIT_OBJECTS handles; wait-all takes
// every object at once and refuses the same object twice
// (ERROR_INVALID_PARAMETER). A handle that is not open or not waitable gives
// WAIT_FAILED with ERROR_INVALID_HANDLE. Signalled objects win over queued
// APCs; an alertable wait runs the calling thread's APCs and returns
// WAIT_IO_COMPLETION.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable);
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);
DWORD WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds,
                               BOOL bAlertable);

void Sleep(DWORD dwMilliseconds);
// 0 after the time, WAIT_IO_COMPLETION when alertable and APCs ran.
DWORD SleepEx(DWORD dwMilliseconds, BOOL bAlertable);

// Milliseconds of machine time; the 32-bit form wraps after 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// The x86_64 layout. The section's state lives out of line, behind
// DebugInfo: initialise before use, delete once no thread uses it.
struct RTL_CRITICAL_SECTION_DEBUG;
using PRTL_CRITICAL_SECTION_DEBUG = RTL_CRITICAL_SECTION_DEBUG*;
struct RTL_CRITICAL_SECTION {
  PRTL_CRITICAL_SECTION_DEBUG DebugInfo;
  LONG LockCount;
  LONG RecursionCount;
  HANDLE OwningThread;
  HANDLE LockSemaphore;
  ULONG_PTR SpinCount;
};
using CRITICAL_SECTION = RTL_CRITICAL_SECTION;
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
using PCRITICAL_SECTION = CRITICAL_SECTION*;

// Recursive for the owning thread. Leaving a section the caller does not own
// does nothing.
void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
