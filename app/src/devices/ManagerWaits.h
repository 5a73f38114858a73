// Waits of a thread that runs a CQ5DeviceManager outside the wizard's
// message loop (the machine's set-up, tests): the thread's windows, the
// manager's among them, are served while it waits. Each blocks at most
// `patience` of real time.
#pragma once

#include <chrono>
#include <functional>

#include "devices/Q5DeviceManager.h"
#include "vorn/DomainsContainer.h"
#include "windows.h"

namespace manager_waits {

// Until `done` holds; false on time-out.
inline bool serveUntil(const std::function<bool()>& done, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  return true;
}

// Until every domain of the drive has a mount point: a drive is announced
// before all its volumes have their letters.
inline bool waitForMountPoints(const CQ5DeviceManager& manager, DWORD id, std::chrono::milliseconds patience) {
  return serveUntil(
      [&] {
        vorn::CDomainsContainer domains;
        if (!manager.GetDomains(id, domains, vorn::DT_ALL) || domains.getDomainsNum() == 0) return false;
        for (UINT i = 0; i < domains.getDomainsNum(); ++i)
          if (!*domains[i].getMountPoint()) return false;
        return true;
      },
      patience);
}

}  // namespace manager_waits
