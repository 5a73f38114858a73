// A device node's registry properties as SetupAPI and the configuration
// manager hand them out.
#pragma once

#include <optional>
#include <string>

#include "platform/DeviceTree.h"

namespace platform {

struct NodeProperty {
  DWORD type = 0;     // REG_SZ or REG_MULTI_SZ
  std::wstring data;  // with its terminator(s)
};

// SPDRP_* property of a node; none when the node lacks it.
std::optional<NodeProperty> nodeProperty(const DeviceNode& node, DWORD property);

}  // namespace platform
