#include "platform/Registry.h"

namespace platform {

void Registry::reset() {}

bool Registry::attach(const std::filesystem::path&) { return true; }

}  // namespace platform
