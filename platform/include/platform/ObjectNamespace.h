// The machine's named kernel objects.
#pragma once

#include <filesystem>

#include "platform/OsProfile.h"

namespace platform {

// Lifecycle (called by Machine only): reset() gives the fresh in-memory state;
// attach(folder) makes the component use the machine folder from then on.
class ObjectNamespace {
 public:
  void reset(const OsProfile& profile);
  bool attach(const std::filesystem::path& folder);
};

}  // namespace platform
