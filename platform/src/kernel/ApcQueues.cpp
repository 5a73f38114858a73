/*
 * Keeps one queue of callbacks per thread id for that thread to run later. QueueUserAPC binds the
 * function and its argument into a closure and passes it through queueApc; the receiving thread
 * tests its queue with pending() and drains it with runPending(). Both sides share the map under
 * the dispatcher's mutex. Routines run with that mutex released.
 */
#include "kernel/ApcQueues.h"

#include "kernel/Thread.h"
#include "kernel/Handles.h"
#include "platform/Apc.h"
#include "platform/KernelObject.h"
#include "platform/ThreadIdentity.h"
#include "win/Errors.h"
#include "win/Threads.h"

namespace platform {

ApcQueues& ApcQueues::instance() {
  // Never destroyed: detached threads may still wait while the process exits.
  static auto* queues = new ApcQueues;
  return *queues;
}

void ApcQueues::registerCallingThread() {
  thread_local bool registered = false;
  if (registered) return;
  registered = true;
  const DWORD tid = currentThreadId();
  // The hook marks the entry ended instead of erasing it: m_queues[tid] in queue() would otherwise
  // create a fresh, open queue for the dead thread.
  atThreadExit([this, tid] {
    std::deque<std::function<void()>> dropped;  // destroyed after the lock
    std::lock_guard lock(Dispatcher::instance().mutex());
    Queue& queue = m_queues[tid];
    queue.ended = true;
    dropped.swap(queue.routines);
  });
}

bool ApcQueues::queue(DWORD tid, std::function<void()> routine) {
  {
    std::lock_guard lock(Dispatcher::instance().mutex());
    Queue& queue = m_queues[tid];
    if (queue.ended) return false;
    queue.routines.push_back(std::move(routine));
  }
  // An APC belongs to a thread and not to an object in a waiter's list, so notify(object) could
  // not find whom to wake.
  Dispatcher::instance().notifyAll();
  return true;
}

bool ApcQueues::pending(DWORD tid) const {
  auto it = m_queues.find(tid);
  return it != m_queues.end() && !it->second.routines.empty();
}

void ApcQueues::runPending(DWORD tid) {
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(Dispatcher::instance().mutex());
      auto it = m_queues.find(tid);
      if (it == m_queues.end() || it->second.routines.empty()) return;
      // The batch is taken out because a routine may itself call queue(), which locks the same
      // mutex. What it adds lands in the emptied deque, and the next pass runs it.
      batch.swap(it->second.routines);
    }
    for (auto& routine : batch) routine();
  }
}

bool queueApc(DWORD threadId, std::function<void()> routine) {
  return ApcQueues::instance().queue(threadId, std::move(routine));
}

}  // namespace platform

DWORD QueueUserAPC(PAPCFUNC pfnAPC, HANDLE hThread, ULONG_PTR dwData) {
  auto thread = std::dynamic_pointer_cast<platform::Thread>(platform::resolveHandle(hThread));
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!pfnAPC) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!platform::queueApc(thread->id(), [pfnAPC, dwData] { pfnAPC(dwData); })) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  return 1;
}
