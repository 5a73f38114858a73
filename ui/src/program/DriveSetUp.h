// What the program's machine does to its drives before the wizard runs, as
// the installer's SDK sees them: a new drive is formatted and gets the user's
// files on its removable domain; every drive gets the wizard's language in
// its hidden-area entry "QB App"/"Language", when one is asked.
//
// Blocks (at most a minute a drive); runs an SDK device manager on the
// calling thread and ends it before returning.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "MachineDrives.h"

namespace program {

// The user's files of a new drive, relative paths with '\\' (UTF-8).
struct UserFile {
  std::string path;
  std::string content;
  bool readOnly = false;
};
const std::vector<UserFile>& userFiles();

bool setUpDrives(MachineDrives& drives, std::optional<int> language, std::string& error);

}  // namespace program
