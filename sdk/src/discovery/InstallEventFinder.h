// Whether Windows still installs devices, asked of the configuration manager.
#pragma once

#include <atomic>
#include <windows.h>

#include "vorn/Thread.h"

namespace vorn {

// The configuration manager's CMP_WaitNoPendingInstallEvents, loaded from
// "cfgmgr32.dll" for the waiter's lifetime. Not thread-safe.
class CInstallEventWaiter {
 public:
  enum Answer : int { NO_PENDING = 0, STILL_PENDING = 1, FAILED = 2 };

  CInstallEventWaiter();
  ~CInstallEventWaiter();
  CInstallEventWaiter(const CInstallEventWaiter&) = delete;
  CInstallEventWaiter& operator=(const CInstallEventWaiter&) = delete;

  bool isLoaded() const { return m_wait != nullptr; }
  // Blocks up to `ms` machine milliseconds. FAILED when the function is
  // missing or fails (the error is kept) or answers anything unexpected.
  int Wait(DWORD ms);
  DWORD lastError() const { return m_lastError; }

 private:
  using WaitFunction = DWORD (*)(DWORD);
  DWORD m_lastError = 0;
  HMODULE m_module = nullptr;
  WaitFunction m_wait = nullptr;
};

// Answers the poll thread's question at once: it asks the configuration
// manager for 1 ms only; while installs stay pending its own thread waits
// in 500 ms slices and clears the pending flag when they end. The process's
// one instance is TSimpleSingleton<CInstallEventFinder, 1>; its first use
// must not race. hasPendingInstalls belongs to one thread (the poll thread).
class CInstallEventFinder : public CThread {
 public:
  CInstallEventFinder();
  // Stops the finder thread between two slices and waits for it.
  ~CInstallEventFinder() override;

  bool hasPendingInstalls();

 protected:
  void RunOnce() override;
  void OnStart() override {}
  void OnStop() override {}

 private:
  static constexpr DWORD SLICE_MS = 500;

  std::atomic<bool> m_pending{false};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_stopping{false};
  CInstallEventWaiter m_waiter;
};

}  // namespace vorn
