// The Win32 side's user-interface thread of a program: it runs the program's
// body (its wWinMain) while a front end shows platform::Desktop on the main
// thread.
//
// When the body returns, the thread marks the program ended and notes a
// desktop change, so a front end waiting on the desktop wakes and ends too.
// Thread-safe; the destructor asks a program still running to quit and
// waits for its body to return.
#pragma once

#include <condition_variable>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "win/Types.h"

namespace ui {

class ProgramThread {
 public:
  explicit ProgramThread(std::function<int()> body);
  ~ProgramThread();
  ProgramThread(const ProgramThread&) = delete;
  ProgramThread& operator=(const ProgramThread&) = delete;

  bool ended() const;
  // Blocks until the body returned, or the time-out passed; its result.
  std::optional<int> waitForEnd(std::chrono::milliseconds timeout) const;
  // Posts WM_QUIT to the thread: its modal loops end, each posting it again
  // for the loop outside it, as a program's do when the session ends.
  void quit() const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  DWORD m_threadId = 0;
  std::optional<int> m_result;
  std::thread m_thread;
};

}  // namespace ui
