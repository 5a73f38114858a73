// A shell copy held before one of its files until the stop event that the
// test names is signalled: a cancel caught in the middle of a copy, with no
// sleep and no large tree.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Machine.h"
#include "platform/ShellNotifications.h"
#include "windows.h"

namespace apptest {

class HeldCopy {
 public:
  // Holds the copy at its `at`-th file (1-based) whose source starts with `prefix`.
  HeldCopy(std::wstring prefix, std::size_t at) : m_prefix(std::move(prefix)), m_at(at) {
    platform::Machine::instance().shellNotifications().watchFileSteps(
        [this](UINT function, const std::wstring& path) { step(function, path); });
  }
  ~HeldCopy() { platform::Machine::instance().shellNotifications().watchFileSteps(nullptr); }
  HeldCopy(const HeldCopy&) = delete;
  HeldCopy& operator=(const HeldCopy&) = delete;

  // The event whose signal lets the held copy go on (set before it is reached).
  void releaseOn(HANDLE stop) { m_stop = stop; }
  // Whether the copy reached its held file within a minute.
  bool waitUntilHeld() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kBound, [this] { return m_steps.size() >= m_at; });
  }
  // The sources the copy came to, the held one last.
  std::vector<std::wstring> steps() const {
    std::lock_guard lock(m_mutex);
    return m_steps;
  }

 private:
  void step(UINT function, const std::wstring& path) {
    if (function != FO_COPY || path.rfind(m_prefix, 0) != 0) return;
    {
      std::lock_guard lock(m_mutex);
      m_steps.push_back(path);
      if (m_steps.size() != m_at) return;
    }
    m_changed.notify_all();
    // Bounded in real time: the machine's clock may run faster.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    const HANDLE stop = m_stop;
    while (stop && WaitForSingleObject(stop, 100) == WAIT_TIMEOUT && std::chrono::steady_clock::now() < deadline) {
    }
  }

  static constexpr auto kBound = std::chrono::seconds(60);

  const std::wstring m_prefix;
  const std::size_t m_at;
  std::atomic<HANDLE> m_stop{nullptr};
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::wstring> m_steps;
};

}  // namespace apptest
