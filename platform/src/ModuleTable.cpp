/*
 * Here reset leaves the table untouched and attach returns true for every path.
 */
#include "platform/ModuleTable.h"

namespace platform {

void ModuleTable::reset(const OsProfile&) {}

bool ModuleTable::attach(const std::filesystem::path&) { return true; }

}  // namespace platform
