/*
 * Provides one process-wide manager whose reset clears the device notifier first, then the window
 * station and last the system popups.
 */
#include "platform/WindowManager.h"

#include "user/WindowStation.h"
#include "platform/DeviceNotifier.h"
#include "platform/SystemPopups.h"

namespace platform {

WindowManager& WindowManager::instance() {
  // Never destroyed, like the window station.
  static auto* manager = new WindowManager;
  return *manager;
}

void WindowManager::reset() {
  DeviceNotifier::instance().reset();
  WindowStation::instance().reset();
  SystemPopups::instance().reset();
}

}  // namespace platform
