// The SDK's device list: the device objects of the drives seen in this
// process, connected and pooled.
#pragma once

namespace vorn {

// Lives inside the event subject singleton (EventSubject.h).
class CKAVSDK {
 public:
  // Deletes every device object, connected and pooled (last SDK::fini).
  void clear() {}
};

}  // namespace vorn
