#include "platform/WindowManager.h"

#include "user/WindowMessageRegistry.h"
#include "user/WindowStation.h"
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
