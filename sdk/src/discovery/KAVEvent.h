// The SDK's device event types.
#pragma once

#include <cstdint>

namespace vorn {

class CKAVEvent {
 public:
  // Valid values are 1 to 17.
  enum event_t : std::int32_t {};
};

}  // namespace vorn
