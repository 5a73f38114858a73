// A process's temporary C: folder, "qbmachine-<pid>-XXXXXX" in the host's
// temporary folder. The process holds a shared lock on the folder for as
// long as it owns it, so that the folder of a process that ended without
// removing it (killed, or ended through _exit) can be told from a live one:
// the first folder a process makes removes such leftovers first. Not
// thread-safe; FileNamespace guards it. Blocks on host file system calls.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>

namespace platform {

class TemporaryDrive {
 public:
  // Null when the host has no room for the folder.
  static std::unique_ptr<TemporaryDrive> make();
  // Removes the folder, but never in a forked child of its owner.
  ~TemporaryDrive();
  TemporaryDrive(const TemporaryDrive&) = delete;
  TemporaryDrive& operator=(const TemporaryDrive&) = delete;

  const std::filesystem::path& folder() const { return m_folder; }

  // Removes the folders in `temporaries` whose owner ended without removing
  // them: no process holds their lock and their owner's pid is gone.
  static void removeLeftovers(const std::filesystem::path& temporaries);

 private:
  TemporaryDrive(std::filesystem::path folder, int lock);

  std::filesystem::path m_folder;
  int m_lock;
  pid_t m_owner;
};

}  // namespace platform
