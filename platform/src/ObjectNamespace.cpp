/*
 * The profile and path are ignored; reset does nothing, attach reports success.
 */
#include "platform/ObjectNamespace.h"

namespace platform {

void ObjectNamespace::reset(const OsProfile&) {}

bool ObjectNamespace::attach(const std::filesystem::path&) { return true; }

}  // namespace platform
