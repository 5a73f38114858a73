/*
 * Runs a thread that owns windows and records the messages they receive, so that other threads can
 * create windows, run work there and wait for messages. Callers queue tasks in the shared state;
 * the loop alternates between dispatching window messages and running one task, and sleeps when
 * neither is there. The window procedure finds the same state through a pointer kept in each
 * window's extra bytes. The station's mutex guards the state, and each change that a waiter looks
 * for is followed by notifyAll.
 */
#include "platform/WindowHostProcess.h"

#include <deque>
#include <exception>
#include <unordered_map>

#include "user/WindowMessageData.h"
#include "user/WindowStation.h"
#include "platform/KernelObject.h"
#include "platform/ThreadIdentity.h"
#include "win/Errors.h"

namespace platform {

// Guarded by the dispatcher's lock (WindowStation::mutex).
struct WindowHostProcess::State {
  struct Window {
    Handler handler;
    std::vector<ReceivedMessage> received;
  };
  struct Task {
    std::function<void()> work;
    bool done = false;
    std::exception_ptr error;
  };

  std::unordered_map<HWND, Window> windows;
  std::deque<std::shared_ptr<Task>> tasks;
  bool stopping = false;
};

WindowHostProcess::WindowHostProcess(DWORD processId) : m_processId(processId), m_state(std::make_shared<State>()) {
  auto& station = WindowStation::instance();
  m_thread = std::thread([this, &station] {
    WindowStation::setCallerProcessId(m_processId);
    const DWORD threadId = station.currentQueue()->threadId();
    {
      std::lock_guard lock(station.mutex());
      m_threadId = threadId;
    }
    station.notifyAll();
    loop();
  });
  std::unique_lock lock(station.mutex());
  // The constructor returns only once the thread has published its id, because run() compares
  // against it to tell whether it is already on that thread.
  Dispatcher::instance().condition().wait(lock, [this] { return m_threadId != 0; });
}

WindowHostProcess::~WindowHostProcess() {
  auto& station = WindowStation::instance();
  {
    std::lock_guard lock(station.mutex());
    // Stopping only sets a flag: the loop looks at queued tasks before the flag, so work already
    // queued still runs before the join returns.
    m_state->stopping = true;
  }
  station.notifyAll();
  m_thread.join();
}

LRESULT CALLBACK WindowHostProcess::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE)
    SetWindowLongPtrW(window, 0,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams));
  // The pointer is stored at WM_NCCREATE; a message that arrives earlier finds null here and gets
  // default handling.
  auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(window, 0));
  if (!state) return DefWindowProcW(window, message, wParam, lParam);

  ReceivedMessage record{window, message, wParam, lParam, InSendMessage() != FALSE, {}};
  MessageData data;
  // The bytes are copied so that the record can be read after the sender's memory is gone. If the
  // data is refused, the message is still recorded, without them.
  if (copyMessageData(message, wParam, lParam, data) && data) record.data = *data;
  auto& station = WindowStation::instance();
  Handler handler;
  {
    std::lock_guard lock(station.mutex());
    auto it = state->windows.find(window);
    // Creation messages come before the window is known; they are not kept.
    if (it != state->windows.end()) {
      it->second.received.push_back(std::move(record));
      // The handler is copied out and called after the lock is released, so it may itself call
      // functions that take the station's mutex.
      handler = it->second.handler;
    }
  }
  station.notifyAll();
  return handler ? handler(window, message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

void WindowHostProcess::loop() {
  auto& station = WindowStation::instance();
  auto self = station.currentQueue();
  const MessageFilter everything;
  for (;;) {
    MSG message;
    // WM_QUIT is swallowed: only the stopping flag ends this thread.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
      if (message.message != WM_QUIT) DispatchMessageW(&message);

    std::shared_ptr<State::Task> task;
    DWORD timeoutMs = INFINITE;
    {
      std::lock_guard lock(station.mutex());
      // Tasks come before stopping, and stopping before timers; a due timer only shortens the
      // sleep below.
      if (!m_state->tasks.empty()) {
        task = std::move(m_state->tasks.front());
        m_state->tasks.pop_front();
      } else if (m_state->stopping) {
        break;
      } else if (const auto due = self->nextTimerDue(everything)) {
        timeoutMs = timeoutUntil(due, station.nowMs());
      }
    }
    if (task) {
      try {
        task->work();
      } catch (...) {
        // An exception must not leave the thread function, which would terminate the process. It
        // is kept for run() to rethrow on the caller's thread.
        task->error = std::current_exception();
      }
      {
        std::lock_guard lock(station.mutex());
        task->done = true;
      }
      station.notifyAll();
      continue;
    }
    station.wait(
        *self,
        [&] { return m_state->stopping || !m_state->tasks.empty() || self->hasMessage(everything, station.nowMs()); },
        timeoutMs, true);
  }

  std::vector<HWND> windows;
  {
    // The handles are copied first because DestroyWindow sends messages to procedure(), which
    // locks this same mutex.
    std::lock_guard lock(station.mutex());
    for (const auto& [window, record] : m_state->windows) windows.push_back(window);
  }
  // Destroying a parent also destroys its children, so a later handle in the list may already be
  // gone.
  for (HWND window : windows)
    if (IsWindow(window)) DestroyWindow(window);
}

void WindowHostProcess::run(std::function<void()> task) {
  // On the host's own thread the task runs at once; queued, it would wait for a loop that cannot
  // continue until this call returns.
  if (currentThreadId() == m_threadId) {
    task();
    return;
  }
  auto& station = WindowStation::instance();
  auto self = station.currentQueue();
  auto entry = std::make_shared<State::Task>();
  entry->work = std::move(task);
  {
    std::lock_guard lock(station.mutex());
    m_state->tasks.push_back(entry);
  }
  station.notifyAll();
  station.wait(
      *self, [&] { return entry->done; }, INFINITE, true);
  if (entry->error) std::rethrow_exception(entry->error);
}

void WindowHostProcess::post(std::function<void()> task) {
  auto& station = WindowStation::instance();
  auto entry = std::make_shared<State::Task>();
  entry->work = std::move(task);
  {
    std::lock_guard lock(station.mutex());
    m_state->tasks.push_back(std::move(entry));
  }
  station.notifyAll();
}

HWND WindowHostProcess::createWindow(const WindowOptions& options) {
  HWND window = nullptr;
  // The last error belongs to a thread, so it is carried out of the task and set again on the
  // caller's.
  DWORD error = ERROR_SUCCESS;
  run([&] {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &WindowHostProcess::procedure;
    // Room for the state pointer that procedure() keeps at index 0.
    windowClass.cbWndExtra = sizeof(State*);
    windowClass.lpszClassName = options.className.c_str();
    // A second window of the same class finds it registered already, which is fine.
    if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      error = GetLastError();
      return;
    }
    window = CreateWindowExW(options.exStyle, options.className.c_str(), options.caption.c_str(), options.style, 0, 0,
                             0, 0, options.parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(options.id)), nullptr,
                             m_state.get());
    if (!window) {
      error = GetLastError();
      return;
    }
    std::lock_guard lock(WindowStation::instance().mutex());
    m_state->windows[window].handler = options.handler;
  });
  if (!window) SetLastError(error);
  return window;
}

std::vector<WindowHostProcess::ReceivedMessage> WindowHostProcess::received(HWND window) const {
  std::lock_guard lock(WindowStation::instance().mutex());
  auto it = m_state->windows.find(window);
  return it == m_state->windows.end() ? std::vector<ReceivedMessage>{} : it->second.received;
}

bool WindowHostProcess::waitForMessages(HWND window, std::size_t count, DWORD timeoutMs) const {
  auto& station = WindowStation::instance();
  auto self = station.currentQueue();
  return station.wait(
      *self,
      [&] {
        // The window is looked up on each check, so an unknown handle waits until the timeout. The
        // count is the total recorded, not new arrivals: with three recorded, waiting for two more
        // takes a count of 5.
        auto it = m_state->windows.find(window);
        return it != m_state->windows.end() && it->second.received.size() >= count;
      },
      timeoutMs, true);
}

}  // namespace platform
