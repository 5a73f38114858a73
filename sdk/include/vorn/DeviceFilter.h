// A caller's screen over the devices that a listener is told about.
#pragma once

#include "vorn/UFD.h"

namespace vorn {

// Listeners keep their own clone. accept runs on the SDK's poll thread and
// must not add or remove listeners.
class IDeviceFilter {
 public:
  virtual ~IDeviceFilter() = default;
  // A heap copy that the listener owns.
  virtual IDeviceFilter* clone() const = 0;
  // False keeps the device's events from the listener.
  virtual bool accept(const CUFD& device) = 0;
};

}  // namespace vorn
