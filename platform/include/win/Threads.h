// Threads, their ids and exit codes, and user-mode APCs.
//
// A thread runs on a real host thread. Its handle stays valid after the
// thread ended (until closed) and is signalled once the thread's exit work
// (mutex abandonment, ...) is done. Thread-safe.
#pragma once

#include <cstdint>

#include "win/Handles.h"
#include "win/Types.h"

inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD THREAD_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF;

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID lpThreadParameter);
using PAPCFUNC = void(CALLBACK*)(ULONG_PTR dwParam);

// Stack size and security attributes are ignored. CREATE_SUSPENDED holds the
// thread before its routine until ResumeThread. Null with
// ERROR_NOT_ENOUGH_MEMORY when no host thread can be started.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
// The C run-time forms: _beginthreadex gives a handle the caller closes (0
// on failure); _beginthread's handle closes itself when the thread ends
// ((uintptr_t)-1 on failure).
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(WINAPI* startAddress)(void*),
                              void* argList, unsigned initFlag, unsigned* threadId);
std::uintptr_t _beginthread(void (*startAddress)(void*), unsigned stackSize, void* argList);

// Previous suspend count, or (DWORD)-1 with ERROR_INVALID_HANDLE.
DWORD ResumeThread(HANDLE hThread);

// STILL_ACTIVE while the thread runs, then its routine's result.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
// The priority is recorded only (-2..2, -15, 15; others ERROR_INVALID_PARAMETER).
BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);

// platform::currentThreadId(): never 0, never reused.
DWORD GetCurrentThreadId();
// The pseudo-handle (HANDLE)-2: the calling thread, whichever it is.
HANDLE GetCurrentThread();

// Runs pfnAPC(dwData) on the thread the next time it waits alertably. 0 with
// ERROR_INVALID_HANDLE for a handle that is not a thread, ERROR_GEN_FAILURE
// when the thread has ended.
DWORD QueueUserAPC(PAPCFUNC pfnAPC, HANDLE hThread, ULONG_PTR dwData);
