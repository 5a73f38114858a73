// A fresh machine and window manager for each window or message test,
// windows whose procedure is a test's lambda, and threads that own windows.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Machine.h"
#include "platform/WindowHostProcess.h"
#include "platform/WindowManager.h"
#include "win/Errors.h"
#include "win/Synch.h"
#include "win/Threads.h"
#include "win/User.h"

namespace windowstest {

using Procedure = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

inline constexpr wchar_t kClass[] = L"TestWindow";

// The test class's procedure: the Procedure given as the creation parameter
// (kept in GWLP_USERDATA), DefWindowProcW without one.
inline LRESULT CALLBACK callProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE)
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
  auto* procedure = reinterpret_cast<Procedure*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  return procedure && *procedure ? (*procedure)(window, message, wParam, lParam)
                                 : DefWindowProcW(window, message, wParam, lParam);
}

// A window of the calling thread: top-level without a parent, a child with
// WS_CHILD, message-only under HWND_MESSAGE. `procedure` must outlive it.
inline HWND createWindow(Procedure* procedure = nullptr, HWND parent = nullptr, DWORD style = 0, int id = 0,
                         LPCWSTR caption = L"") {
  return CreateWindowExW(0, kClass, caption, style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, procedure);
}

// A window of another process (WindowHostProcess::createWindow).
inline platform::WindowHostProcess::WindowOptions hostWindow(std::wstring caption = L"", HWND parent = nullptr,
                                                             DWORD style = 0, int id = 0,
                                                             platform::WindowHostProcess::Handler handler = {}) {
  platform::WindowHostProcess::WindowOptions options;
  options.caption = std::move(caption);
  options.parent = parent;
  options.style = style;
  options.id = id;
  options.handler = std::move(handler);
  return options;
}

// Takes and dispatches messages until WM_QUIT.
inline void pump() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
}

// The messages a procedure saw, from any thread.
class MessageLog {
 public:
  void add(UINT message) {
    std::lock_guard lock(m_mutex);
    m_messages.push_back(message);
  }
  std::vector<UINT> messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<UINT> m_messages;
};

// A thread that creates a window and then runs `body` with it; the
// constructor returns once the window exists. The destructor joins.
class WindowThread {
 public:
  WindowThread(Procedure procedure, std::function<void(HWND)> body) : m_procedure(std::move(procedure)) {
    m_thread = std::thread([this, body = std::move(body)] {
      m_window = createWindow(&m_procedure);
      m_threadId = GetCurrentThreadId();
      m_created.count_down();
      body(m_window);
    });
    m_created.wait();
  }
  ~WindowThread() { m_thread.join(); }

  HWND window() const { return m_window; }
  DWORD threadId() const { return m_threadId; }

 private:
  Procedure m_procedure;
  std::latch m_created{1};
  HWND m_window = nullptr;
  DWORD m_threadId = 0;
  std::thread m_thread;
};

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Machine::instance().reset();
    platform::Machine::instance().clock().setScale(1000.0);
    platform::WindowManager::instance().reset();
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = callProcedure;
    windowClass.lpszClassName = kClass;
    ASSERT_NE(RegisterClassW(&windowClass), 0);
  }
  void TearDown() override { platform::WindowManager::instance().reset(); }
};

}  // namespace windowstest
