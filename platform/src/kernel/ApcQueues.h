// Every thread's queue of user-mode APCs.
#pragma once

#include <deque>
#include <functional>
#include <unordered_map>

#include "win/Types.h"

namespace platform {

// Thread-safe: the queues are guarded by the dispatcher's lock, so a wait
// sees a queued APC and its wake-up atomically.
class ApcQueues {
 public:
  static ApcQueues& instance();

  // The calling thread's queue is dropped when the thread ends; idempotent.
  void registerCallingThread();
  // False when `tid` has ended. Wakes the waiters.
  bool queue(DWORD tid, std::function<void()> routine);
  // Dispatcher lock held.
  bool pending(DWORD tid) const;
  // Dispatcher lock not held: runs the calling thread's routines, including
  // those queued meanwhile, until its queue is empty.
  void runPending(DWORD tid);

 private:
  struct Queue {
    std::deque<std::function<void()>> routines;
    bool ended = false;  // kept so late APCs to an ended thread are refused
  };
  std::unordered_map<DWORD, Queue> m_queues;
};

}  // namespace platform
