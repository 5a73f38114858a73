#include "platform/FileNamespace.h"

namespace platform {

void FileNamespace::reset() {}

bool FileNamespace::attach(const std::filesystem::path&) { return true; }

}  // namespace platform
