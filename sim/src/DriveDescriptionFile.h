// A drive description in the drive's state file.
#pragma once

#include <filesystem>

#include "StateFile.h"
#include "sim/DriveDescription.h"

namespace sim {

// The file name of LUN `index`'s store in a state folder.
std::filesystem::path lunFileName(std::size_t index);
// The file name of the hidden area's pages in a state folder.
std::filesystem::path hiddenFileName();

void writeDescription(const DriveDescription& description, StateFile& file);
// File-backed LUNs and hidden areas are backed by their file in `folder`. Throws StateError
// for a missing or malformed value and for a description out of its limits.
DriveDescription readDescription(const StateFile& file, const std::filesystem::path& folder);

}  // namespace sim
