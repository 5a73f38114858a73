#include "platform/ObjectNamespace.h"

namespace platform {

void ObjectNamespace::reset() {}

bool ObjectNamespace::attach(const std::filesystem::path&) { return true; }

}  // namespace platform
