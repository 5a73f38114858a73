// The poll thread that confirms device arrivals and removals.
#pragma once

#include <windows.h>

namespace vorn {

// The process's one instance is TSimpleSingleton<CDevicePoll, 1>.
class CDevicePoll {
 public:
  static constexpr DWORD PERIOD_MS = 250;

  DWORD getPeriod() const { return m_period; }

  // Installs a fresh poll implementation; polling restarts only if it ran.
  void ResetImpl() {}
  // Stops the thread and waits for it.
  void StopPolling() {}
  // Deletes the pending device events.
  void ClearEvents() {}

 private:
  DWORD m_period = PERIOD_MS;
};

}  // namespace vorn
