// Top-level windows of the other processes of a machine folder.
//
// Every process of the folder that owns a top-level window listens on
// "<folder>/windows/<id>.sock" and answers, from its listener thread, a
// listing of its top-level windows, posts, bounded sends of messages whose
// parameters are plain numbers (WM_NULL, WM_CLOSE, WM_SYSCOMMAND, WM_USER
// and above), and bringing a window to the front. Here another process's
// window has an alias handle of this process (never one of its own windows'
// values), which the window calls of win/User.h accept. Without a machine
// folder there are no other processes.
//
// Thread-safe; the queries block, each for at most its time-out. No platform
// lock is held while they wait.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "win/User.h"

namespace platform {

struct RemoteWindow {
  HWND alias = nullptr;
  DWORD processId = 0;
  DWORD threadId = 0;
  bool visible = false;
  std::wstring className;
  std::wstring caption;
};

class RemoteWindows {
 public:
  static RemoteWindows& instance();

  // Starts this process's listener for the current machine folder (once per
  // folder); called when a top-level window is made.
  void listen();

  // The other processes' top-level windows, process by process.
  std::vector<RemoteWindow> windows();
  static bool isAlias(HWND window);
  // The window as its process lists it now; nothing when it is gone.
  std::optional<RemoteWindow> find(HWND alias);

  // False with the last error set (ERROR_INVALID_WINDOW_HANDLE, ERROR_TIMEOUT,
  // ERROR_INVALID_PARAMETER for a message with pointers).
  bool post(HWND alias, UINT message, WPARAM wParam, LPARAM lParam);
  bool send(HWND alias, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs, LRESULT& result);
  bool bringToFront(HWND alias);

  ~RemoteWindows();

 private:
  RemoteWindows();
  // The process and its own handle behind an alias; false with
  // ERROR_INVALID_WINDOW_HANDLE for a value that names none.
  bool targetOf(HWND alias, std::pair<DWORD, ULONG_PTR>& target);
  struct State;
  State& state() { return *m_state; }
  std::unique_ptr<State> m_state;
};

// Messages whose parameters carry no pointers.
bool isPlainNumberMessage(UINT message);

}  // namespace platform
