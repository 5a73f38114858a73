// A hidden top-level window on a thread of its own that pumps its messages
// and records the WM_UFD_* messages posted to it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include <windows.h>

#include "vorn/WMListening.h"

namespace sdktest {

class WindowRecorder {
 public:
  struct Message {
    UINT message;
    WPARAM id;
    LPARAM lParam;
    bool operator==(const Message&) const = default;
  };

  WindowRecorder() : m_thread([this] { pump(); }) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_window != nullptr || m_failed; });
  }
  ~WindowRecorder() {
    PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
    m_thread.join();
  }
  WindowRecorder(const WindowRecorder&) = delete;
  WindowRecorder& operator=(const WindowRecorder&) = delete;

  HWND window() const { return m_window; }

  // The messages recorded once there are at least `count`, or after 20 s.
  std::vector<Message> waitFor(std::size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_messages.size() >= count; });
    return m_messages;
  }
  // Every message posted to the window before this call, once recorded.
  std::vector<Message> flush() {
    std::unique_lock lock(m_mutex);
    const int ticket = ++m_markersPosted;
    PostMessageW(m_window, MARKER, 0, 0);
    m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_markersSeen >= ticket; });
    return m_messages;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_messages.clear();
  }
  // Destroys the window on its thread; the thread keeps pumping.
  void destroyWindow() { SendMessageW(m_window, DESTROY, 0, 0); }

 private:
  static constexpr UINT MARKER = WM_APP + 1;
  static constexpr UINT DESTROY = WM_APP + 2;

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<WindowRecorder*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self) {
      if (message >= vorn::WM_UFD_CONNECTED && message <= vorn::WM_UFD_EVENT4) {
        std::lock_guard lock(self->m_mutex);
        self->m_messages.push_back({message, wParam, lParam});
        self->m_changed.notify_all();
        return 0;
      }
      if (message == MARKER) {
        std::lock_guard lock(self->m_mutex);
        ++self->m_markersSeen;
        self->m_changed.notify_all();
        return 0;
      }
      if (message == DESTROY) {
        DestroyWindow(window);
        return 0;
      }
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  void pump() {
    // A machine reset drops the classes: registered for every window.
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.lpszClassName = L"WindowRecorder";
    RegisterClassW(&windowClass);
    m_threadId = GetCurrentThreadId();
    HWND window = CreateWindowExW(0, L"WindowRecorder", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    {
      std::lock_guard lock(m_mutex);
      m_window = window;
      m_failed = window == nullptr;
      m_changed.notify_all();
    }
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    if (IsWindow(window)) DestroyWindow(window);
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  HWND m_window = nullptr;
  bool m_failed = false;
  DWORD m_threadId = 0;
  std::vector<Message> m_messages;
  int m_markersPosted = 0;
  int m_markersSeen = 0;
  std::thread m_thread;
};

}  // namespace sdktest
