/*
 * Neither method uses its argument: reset changes nothing, attach always succeeds.
 */
#include "platform/FileNamespace.h"

namespace platform {

void FileNamespace::reset(const OsProfile&) {}

bool FileNamespace::attach(const std::filesystem::path&) { return true; }

}  // namespace platform
