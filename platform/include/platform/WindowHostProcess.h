// Another process of the machine that owns windows: its windows carry its
// process id, and one machine thread of its own creates them and runs their
// message loop. Tests use it to stand a second program beside the one under
// test: to receive what that program posts, sends and broadcasts, and to
// send and broadcast to it from outside.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "win/User.h"

namespace platform {

// Thread-safe. The calls that wait (run, createWindow, waitForMessages) serve
// the messages sent to the calling thread meanwhile, so the process may send
// to the caller's windows.
class WindowHostProcess {
 public:
  // One message as the window's procedure received it.
  struct ReceivedMessage {
    HWND window = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool sent = false;       // sent by another thread (else posted or its own)
    std::vector<BYTE> data;  // a copy of WM_DEVICECHANGE's broadcast structure
  };
  using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

  struct WindowOptions {
    std::wstring className = L"HostProcessWindow";
    std::wstring caption;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr;  // HWND_MESSAGE for a message-only window
    int id = 0;             // control id of a WS_CHILD window
    // Answers each message after it is recorded; DefWindowProcW without one.
    Handler handler;
  };

  // Starts the process's thread. `processId` differs from the host's.
  explicit WindowHostProcess(DWORD processId);
  // Destroys its windows and ends its thread.
  ~WindowHostProcess();
  WindowHostProcess(const WindowHostProcess&) = delete;
  WindowHostProcess& operator=(const WindowHostProcess&) = delete;

  DWORD processId() const { return m_processId; }
  DWORD threadId() const { return m_threadId; }

  // A window of this process whose procedure records every message it gets
  // after creation. Null with the creation's error when it fails.
  HWND createWindow(const WindowOptions& options);
  std::vector<ReceivedMessage> received(HWND window) const;
  // Blocks until the window has received at least `count` messages; false
  // after `timeoutMs` machine milliseconds.
  bool waitForMessages(HWND window, std::size_t count, DWORD timeoutMs) const;

  // Runs `task` on the process's thread, as the process, and returns when it
  // is done (an exception from it is rethrown here).
  void run(std::function<void()> task);
  // Queues `task` to the process's thread without waiting. The thread serves
  // no messages while a task runs, so a task that blocks makes the process hung.
  void post(std::function<void()> task);

 private:
  struct State;
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void loop();

  DWORD m_processId;
  DWORD m_threadId = 0;
  std::shared_ptr<State> m_state;
  std::thread m_thread;
};

}  // namespace platform
