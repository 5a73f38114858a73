#include "platform/ModuleTable.h"

namespace platform {

void ModuleTable::reset() {}

bool ModuleTable::attach(const std::filesystem::path&) { return true; }

}  // namespace platform
