/*
 * Runs posted actions on one thread, earliest due time first. The map, the running flag and tag
 * and the stop flag share one lock, and one condition variable serves the worker and the callers
 * waiting in cancel(), clear() and waitIdle(). For that reason changes are announced with
 * notify_all.
 */
#include "kernel/WorkQueue.h"

namespace platform {

WorkQueue::~WorkQueue() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_pending.clear();
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void WorkQueue::post(Clock::time_point due, std::uint64_t tag, Action action) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    m_pending.emplace(due, Entry{tag, std::move(action)});
    if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
  }
  m_changed.notify_all();
}

void WorkQueue::cancel(std::uint64_t tag) {
  std::unique_lock lock(m_mutex);
  std::erase_if(m_pending, [tag](const auto& entry) { return entry.second.tag == tag; });
  // An action that waited here for itself to end would never return.
  if (onQueueThread()) return;
  m_changed.wait(lock, [&] { return !m_running || m_runningTag != tag; });
}

void WorkQueue::clear() {
  std::unique_lock lock(m_mutex);
  m_pending.clear();
  if (onQueueThread()) return;
  m_changed.wait(lock, [&] { return !m_running; });
}

bool WorkQueue::waitIdle(Clock::duration limit) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, limit, [&] { return m_pending.empty() && !m_running; });
}

void WorkQueue::run() {
  std::unique_lock lock(m_mutex);
  while (!m_stopping) {
    if (m_pending.empty()) {
      m_changed.wait(lock);
      continue;
    }
    const auto due = m_pending.begin()->first;
    if (Clock::now() < due) {
      m_changed.wait_until(lock, due);
      continue;
    }
    Entry entry = std::move(m_pending.begin()->second);
    m_pending.erase(m_pending.begin());
    m_running = true;
    m_runningTag = entry.tag;
    lock.unlock();
    entry.action();
    // Destroys the captures before m_running is cleared, so nothing the action held is left when
    // cancel() returns, and without the lock held.
    entry.action = nullptr;
    lock.lock();
    m_running = false;
    m_changed.notify_all();
  }
}

}  // namespace platform
