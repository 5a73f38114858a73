/*
 * No state changes here: reset is empty and attach accepts every path.
 */
#include "platform/Registry.h"

namespace platform {

void Registry::reset(const OsProfile&) {}

bool Registry::attach(const std::filesystem::path&) { return true; }

}  // namespace platform
