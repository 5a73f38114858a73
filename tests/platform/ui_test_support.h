// What the user-interface tests share: a fresh machine, a log that another
// thread can wait on, and a driver thread that plays the user through
// platform::Desktop while the test thread runs a modal call.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Machine.h"
#include "platform/WindowManager.h"
#include "windows.h"

namespace uitest {

inline constexpr std::chrono::seconds kPatience{20};

class EventLog {
 public:
  void add(std::string entry) {
    {
      std::lock_guard lock(m_mutex);
      m_entries.push_back(std::move(entry));
    }
    m_changed.notify_all();
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
  }
  // Blocks until `entry` was added (`times` times in all).
  bool waitFor(const std::string& entry, int times = 1) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kPatience, [&] {
      return std::count(m_entries.begin(), m_entries.end(), entry) >= times;
    });
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<std::string> m_entries;
};

// The front window of a kind once `ready` holds for it.
inline std::optional<platform::DesktopWindow> waitForWindow(
    platform::DesktopWindow::Kind kind, const std::function<bool(const platform::DesktopWindow&)>& ready) {
  std::optional<platform::DesktopWindow> found;
  platform::Desktop::instance().waitFor(
      [&](const std::vector<platform::DesktopWindow>& windows) {
        for (const auto& window : windows) {
          if (window.kind != kind) continue;
          if (ready(window)) found = window;
          return found.has_value();
        }
        return false;
      },
      kPatience);
  return found;
}

// Runs `play` on its own thread while the test thread is in a modal call;
// when the play ends (or fails) the test thread's modal loop is sure to end:
// WM_QUIT is posted to it if `finished` was not called by then.
class Driver {
 public:
  explicit Driver(std::function<void()> play) : m_testThread(GetCurrentThreadId()) {
    m_thread = std::thread([this, play = std::move(play)] {
      play();
      std::unique_lock lock(m_mutex);
      if (!m_changed.wait_for(lock, kPatience, [&] { return m_finished; })) {
        ADD_FAILURE() << "the modal call did not end";
        PostThreadMessageW(m_testThread, WM_QUIT, 0, 0);
      }
    });
  }
  // The modal call returned.
  void finished() {
    {
      std::lock_guard lock(m_mutex);
      m_finished = true;
    }
    m_changed.notify_all();
  }
  ~Driver() {
    finished();
    m_thread.join();
  }

 private:
  DWORD m_testThread;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_finished = false;
  std::thread m_thread;
};

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Machine::instance().reset();
    platform::Machine::instance().clock().setScale(1000.0);
    platform::WindowManager::instance().reset();
  }
  void TearDown() override {
    platform::WindowManager::instance().reset();
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
};

}  // namespace uitest
