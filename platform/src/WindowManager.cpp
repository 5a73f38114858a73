/*
 * Resets three process-wide singletons as one step, in a fixed order: the device notifier first,
 * then the window station, the message registry last.
 */
#include "platform/WindowManager.h"

#include "WindowMessageRegistry.h"
#include "WindowStation.h"
#include "platform/DeviceNotifier.h"

namespace platform {

WindowManager& WindowManager::instance() {
  static WindowManager manager;
  return manager;
}

void WindowManager::reset() {
  DeviceNotifier::instance().reset();
  WindowStation::instance().reset();
  WindowMessageRegistry::instance().reset();
}

}  // namespace platform
