/*
 * Compiles a resource script held in memory into the program's resource table when a
 * LinkedResources object is constructed. The first embedded file is the script; it and whatever it
 * names are looked up through readEmbedded, which the compiler calls in place of reading from
 * disk.
 */
#include <cstdio>
#include <cstdlib>

#include "platform/ResourceTable.h"

namespace platform {
namespace {

struct Embedded {
  const EmbeddedFile* files;
  std::size_t count;
};

bool readEmbedded(const std::filesystem::path& file, std::string& bytes, void* context) {
  const auto* embedded = static_cast<const Embedded*>(context);
  // Both sides are normalized because the compiler joins names to the script's directory:
  // "res/../app.h" has to match "app.h".
  const auto wanted = file.lexically_normal().generic_string();
  for (std::size_t i = 0; i < embedded->count; ++i) {
    if (std::filesystem::path(embedded->files[i].path).lexically_normal().generic_string() != wanted) continue;
    bytes.assign(reinterpret_cast<const char*>(embedded->files[i].bytes), embedded->files[i].size);
    return true;
  }
  return false;
}

}  // namespace

LinkedResources::LinkedResources(const EmbeddedFile* files, std::size_t count) {
  Embedded embedded{files, count};
  ResourceScriptError error;
  // The count is tested first, since files[0] does not exist in an empty array.
  if (count == 0 || !compileResourceScript(files[0].path, ResourceTable::program(), error, readEmbedded, &embedded)) {
    // The build compiled the same bytes: only a broken build gets here.
    std::fprintf(stderr, "linked resources: %s\n", error.describe().c_str());
    std::abort();
  }
}

}  // namespace platform
