// The machine's windows, message queues, timers, registered messages and
// device-notification registrations (the Win32 side is win/User.h and
// win/DeviceNotify.h). Windows of other processes: WindowHostProcess; raising
// device notifications: DeviceNotifier.
#pragma once

namespace platform {

class WindowManager {
 public:
  static WindowManager& instance();

  // Back to no windows: every window and class goes (no procedure is called),
  // every queue empties, timers and device registrations go, pending sends
  // fail, undelivered device notifications are dropped, and the system
  // pop-ups' knobs return to their defaults. Registered messages keep their
  // ids for the process's life. Threads keep their (empty) queues. Tests call
  // it between cases; it must not race with window creation.
  void reset();

 private:
  WindowManager() = default;
};

}  // namespace platform
