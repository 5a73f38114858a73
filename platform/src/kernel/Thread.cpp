/*
 * Maps Win32 threads onto detached host threads and builds the thread calls of the Win32 API and
 * the C run-time on them. A new host thread publishes its id, waits for its suspend count to reach
 * zero, runs the routine and stores the result; its exit hooks then mark it ended. These stages
 * are handed over under the dispatcher's lock and condition, which start() waits on too. The API
 * functions further down check their arguments, call into Thread and report failure in the manner
 * of their own family.
 */
#include "kernel/Thread.h"

#include <cerrno>
#include <system_error>
#include <thread>

#include "kernel/ApcQueues.h"
#include "kernel/Handles.h"
#include "platform/HandleTable.h"
#include "platform/ThreadIdentity.h"
#include "win/Errors.h"
#include "win/Threads.h"

namespace platform {
namespace {

thread_local std::shared_ptr<Thread> t_self;

}  // namespace

std::shared_ptr<Thread> Thread::start(std::function<DWORD()> routine, bool suspended) {
  std::shared_ptr<Thread> thread(new Thread);
  thread->m_suspendCount = suspended ? 1 : 0;
  try {
    // The lambda's own reference keeps the object alive on the detached thread, even when the
    // caller closes the handle at once.
    std::thread([thread, routine = std::move(routine)] { thread->run(thread, routine); }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  auto& dispatcher = Dispatcher::instance();
  std::unique_lock lock(dispatcher.mutex());
  // Ids start at 0x1000, so zero means the new thread has not reached run() yet.
  dispatcher.condition().wait(lock, [&] { return thread->m_id != 0; });
  return thread;
}

std::shared_ptr<Thread> Thread::current() {
  if (!t_self) {
    // Threads made by start() already got t_self in run(), so only foreign threads are adopted
    // here.
    std::shared_ptr<Thread> adopted(new Thread);
    adopted->watchEnd(adopted);
    std::lock_guard lock(Dispatcher::instance().mutex());
    adopted->m_id = currentThreadId();
  }
  return t_self;
}

// Must run on the thread being watched, because t_self, the exit hooks and the APC registration
// belong to the calling thread. The hook's copy of `self` keeps the object alive until finish() is
// through.
void Thread::watchEnd(const std::shared_ptr<Thread>& self) {
  t_self = self;
  // Registered first, so it runs after every later exit hook.
  atThreadExit([self] { self->finish(); });
  ApcQueues::instance().registerCallingThread();
}

void Thread::run(const std::shared_ptr<Thread>& self, const std::function<DWORD()>& routine) {
  watchEnd(self);
  auto& dispatcher = Dispatcher::instance();
  {
    std::unique_lock lock(dispatcher.mutex());
    m_id = currentThreadId();
    // Announced before the suspend wait; in the other order start() would hang for a suspended
    // thread, whose creator could then never resume it.
    dispatcher.notifyAll();
    dispatcher.condition().wait(lock, [&] { return m_suspendCount == 0; });
  }
  const DWORD result = routine();
  std::lock_guard lock(dispatcher.mutex());
  // Only stored here: exitCode() goes on answering STILL_ACTIVE until finish() sets m_ended.
  m_result = result;
}

void Thread::finish() {
  HANDLE closeAtEnd;
  {
    std::lock_guard lock(Dispatcher::instance().mutex());
    closeAtEnd = m_closeAtEnd;
  }
  // Closed before the end is signalled, as the C run-time does.
  if (closeAtEnd) HandleTable::instance().close(closeAtEnd);
  // The last touch of shared state: notified under the lock, so a waiter
  // that sees the end (and may then let the process exit) finds no thread
  // still inside the dispatcher.
  std::lock_guard lock(Dispatcher::instance().mutex());
  m_ended = true;
  Dispatcher::instance().notifyAll();
}

DWORD Thread::exitCode() const {
  std::lock_guard lock(Dispatcher::instance().mutex());
  return m_ended ? m_result : STILL_ACTIVE;
}

DWORD Thread::resume() {
  DWORD previous;
  {
    std::lock_guard lock(Dispatcher::instance().mutex());
    previous = m_suspendCount;
    // A thread that is not suspended stays at 0 instead of wrapping round. With a count of 1 the
    // call returns 1 and lets run() proceed; a second call returns 0.
    if (m_suspendCount > 0) --m_suspendCount;
  }
  Dispatcher::instance().notifyAll();
  return previous;
}

void Thread::closeHandleAtEnd(HANDLE handle) {
  std::lock_guard lock(Dispatcher::instance().mutex());
  m_closeAtEnd = handle;
}

}  // namespace platform

using platform::Thread;

namespace {

std::shared_ptr<Thread> threadOf(HANDLE handle) {
  auto thread = std::dynamic_pointer_cast<Thread>(platform::resolveHandle(handle));
  if (!thread) SetLastError(ERROR_INVALID_HANDLE);
  return thread;
}

// Accepts -2 to 2 plus the outliers -15 and 15; 3, for example, is refused.
bool validPriority(int priority) {
  return (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
         priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL;
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = Thread::start([=] { return lpStartAddress(lpParameter); }, (dwCreationFlags & CREATE_SUSPENDED) != 0);
  if (!thread) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Read before the insert below, which moves the pointer away.
  if (lpThreadId) *lpThreadId = thread->id();
  return platform::HandleTable::instance().insert(std::move(thread));
}

std::uintptr_t _beginthreadex(void*, unsigned, unsigned(WINAPI* startAddress)(void*), void* argList,
                              unsigned initFlag, unsigned* threadId) {
  if (!startAddress) {
    errno = EINVAL;
    return 0;
  }
  auto thread = Thread::start([=] { return static_cast<DWORD>(startAddress(argList)); },
                              (initFlag & CREATE_SUSPENDED) != 0);
  if (!thread) {
    errno = EAGAIN;
    return 0;
  }
  if (threadId) *threadId = thread->id();
  return reinterpret_cast<std::uintptr_t>(platform::HandleTable::instance().insert(std::move(thread)));
}

std::uintptr_t _beginthread(void (*startAddress)(void*), unsigned, void* argList) {
  constexpr auto kFailed = static_cast<std::uintptr_t>(-1);
  if (!startAddress) {
    errno = EINVAL;
    return kFailed;
  }
  // Held until its handle is in place, so that a quick thread cannot end
  // before there is a handle to close.
  auto thread = Thread::start(
      [=] {
        startAddress(argList);
        return DWORD{0};
      },
      true);
  if (!thread) {
    errno = EAGAIN;
    return kFailed;
  }
  // Passed as a copy, since the thread is still needed for the two calls that follow.
  HANDLE handle = platform::HandleTable::instance().insert(thread);
  thread->closeHandleAtEnd(handle);
  thread->resume();
  return reinterpret_cast<std::uintptr_t>(handle);
}

DWORD ResumeThread(HANDLE hThread) {
  auto thread = threadOf(hThread);
  return thread ? thread->resume() : static_cast<DWORD>(-1);
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto thread = threadOf(hThread);
  if (!thread) return FALSE;
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpExitCode = thread->exitCode();
  return TRUE;
}

BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
  auto thread = threadOf(hThread);
  if (!thread) return FALSE;
  if (!validPriority(nPriority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only recorded for GetThreadPriority; the host thread's scheduling does not change.
  thread->setPriority(nPriority);
  return TRUE;
}

int GetThreadPriority(HANDLE hThread) {
  auto thread = threadOf(hThread);
  return thread ? thread->priority() : THREAD_PRIORITY_ERROR_RETURN;
}

DWORD GetCurrentThreadId() { return platform::currentThreadId(); }

HANDLE GetCurrentThread() { return platform::kCurrentThreadPseudoHandle; }
