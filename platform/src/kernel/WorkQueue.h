// One background thread of the machine that runs actions in the order of
// their due times (plug and play's delayed re-plugs, ASPI's completions).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

// Thread-safe. The thread starts with the first post and is joined by the
// destructor, which drops what has not run. Actions run one at a time, never
// with the queue's lock held; equal due times run in posting order.
class WorkQueue {
 public:
  using Clock = std::chrono::steady_clock;
  using Action = std::function<void()>;

  WorkQueue() = default;
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Runs `action` once `due` has passed. `tag` groups actions for cancel().
  void post(Clock::time_point due, std::uint64_t tag, Action action);
  // Drops the pending actions of `tag` and waits for a running one of it to
  // end (on the queue's own thread it only drops).
  void cancel(std::uint64_t tag);
  // The same for every tag.
  void clear();
  // Blocks until nothing is pending or running, at most `limit`; false when
  // the limit came first.
  bool waitIdle(Clock::duration limit);

 private:
  void run();
  bool onQueueThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

  struct Entry {
    std::uint64_t tag;
    Action action;
  };

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::multimap<Clock::time_point, Entry> m_pending;
  // The tag of the action running, if any.
  bool m_running = false;
  std::uint64_t m_runningTag = 0;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace platform
