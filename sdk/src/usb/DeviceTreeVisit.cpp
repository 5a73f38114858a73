#include "usb/DeviceTreeVisit.h"

namespace vorn::usb {

// The platform offers no USB host controller to walk.
bool CDeviceTreeVisit::Visit(CVisitor&) { return false; }

}  // namespace vorn::usb
