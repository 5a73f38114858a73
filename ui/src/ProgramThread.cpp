/*
 * Runs the body on a second thread and shares its thread id and result under one mutex, with
 * m_changed announcing both.
 */
#include "ui/ProgramThread.h"

#include "platform/Desktop.h"
#include "windows.h"

namespace ui {

ProgramThread::ProgramThread(std::function<int()> body) {
  std::unique_lock lock(m_mutex);
  m_thread = std::thread([this, body = std::move(body)] {
    // The thread's queue exists before anyone can post to it (quit).
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    {
      std::lock_guard started(m_mutex);
      m_threadId = GetCurrentThreadId();
    }
    m_changed.notify_all();
    const int result = body();
    {
      std::lock_guard ended(m_mutex);
      m_result = result;
    }
    m_changed.notify_all();
    // Comes after the result is stored, so a front end woken by this change finds ended() true.
    platform::Desktop::instance().noteChange();
  });
  // The constructor returns only once the id is known, so quit() has a thread to post to from the
  // start.
  m_changed.wait(lock, [&] { return m_threadId != 0; });
}

ProgramThread::~ProgramThread() {
  quit();
  // The thread uses this object's members, so it must be over before they go.
  m_thread.join();
}

bool ProgramThread::ended() const {
  std::lock_guard lock(m_mutex);
  return m_result.has_value();
}

std::optional<int> ProgramThread::waitForEnd(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  m_changed.wait_for(lock, timeout, [&] { return m_result.has_value(); });
  return m_result;
}

void ProgramThread::quit() const {
  DWORD threadId;
  {
    std::lock_guard lock(m_mutex);
    if (m_result) return;
    threadId = m_threadId;
  }
  PostThreadMessageW(threadId, WM_QUIT, 0, 0);
}

}  // namespace ui
