// The bounded blocking queue between the HID transport's reader thread and
// the threads that run commands.
#pragma once

#include <windows.h>

#include <list>
#include <optional>
#include <utility>

#include "core/MutexLock.h"
#include "core/ThreadMutex.h"
#include "vorn/Event.h"

namespace vorn {

// A list of at most `capacity` items. Thread-safe: any number of putters and
// getters. Time-outs are machine milliseconds, INFINITE for none.
//
// A getter that gives up is counted; while the count is above 0 the next
// getter discards one waiting item per give-up (lowering the count), so a
// reply that comes too late for its reader is dropped in favour of the next.
template <class T>
class TBlockingQueue {
 public:
  explicit TBlockingQueue(std::size_t capacity)
      : m_capacity(capacity), m_notFull(false, false), m_notEmpty(false, false) {}
  TBlockingQueue(const TBlockingQueue&) = delete;
  TBlockingQueue& operator=(const TBlockingQueue&) = delete;

  // Appends `item`, waiting while the queue is full. False (the item
  // dropped) when it is still full after `timeoutMs`.
  bool put(T item, DWORD timeoutMs = INFINITE) {
    const DWORD start = GetTickCount();
    CMutexLock lock(m_lock);
    while (m_items.size() >= m_capacity) {
      if (!waitUnlocked(m_notFull, start, timeoutMs)) return false;
    }
    m_items.push_back(std::move(item));
    m_notEmpty.set();
    if (m_items.size() < m_capacity) m_notFull.set();
    return true;
  }

  // Takes the front item, waiting while the queue is empty; none after
  // `timeoutMs` (the give-up is counted).
  std::optional<T> get(DWORD timeoutMs = INFINITE) {
    const DWORD start = GetTickCount();
    CMutexLock lock(m_lock);
    for (;;) {
      while (m_items.empty()) {
        if (!waitUnlocked(m_notEmpty, start, timeoutMs)) break;
      }
      if (m_items.empty() || m_giveUps == 0) break;
      m_items.pop_front();
      --m_giveUps;
      m_notFull.set();
    }
    if (m_items.empty()) {
      ++m_giveUps;
      return std::nullopt;
    }
    std::optional<T> item(std::move(m_items.front()));
    m_items.pop_front();
    m_notFull.set();
    if (!m_items.empty()) m_notEmpty.set();
    return item;
  }

  // Drops every item and forgets the give-ups.
  void clear() {
    CMutexLock lock(m_lock);
    m_items.clear();
    m_giveUps = 0;
    m_notFull.set();
  }

  std::size_t size() const {
    CMutexLock lock(m_lock);
    return m_items.size();
  }

 private:
  // With m_lock held once by the caller: releases it, waits for `event` for
  // what is left of `timeoutMs` since `start`, and takes it back. False when
  // the time was already up.
  bool waitUnlocked(CEvent& event, DWORD start, DWORD timeoutMs) {
    DWORD wait = INFINITE;
    if (timeoutMs != INFINITE) {
      const DWORD elapsed = GetTickCount() - start;
      if (elapsed >= timeoutMs) return false;
      wait = timeoutMs - elapsed;
    }
    m_lock.release();
    event.wait(wait);
    m_lock.acquire();
    return true;
  }

  const std::size_t m_capacity;
  mutable CThreadMutex m_lock;
  std::list<T> m_items;
  std::size_t m_giveUps = 0;
  CEvent m_notFull;   // auto-reset
  CEvent m_notEmpty;  // auto-reset
};

}  // namespace vorn
