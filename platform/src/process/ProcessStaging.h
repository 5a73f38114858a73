// Host copies of what a started host executable works on when it lies on a
// simulated volume, which has no host path: the image is copied out to be
// run, and a file or folder that an argument names is copied out before the
// start and, once the program ended, its changes (files and folders made,
// changed or removed) are written back through the volume's file system.
// The copies live in a temporary host folder of their own, removed with the
// object. One thread at a time.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "win/Types.h"

namespace platform {

class ProcessStaging {
 public:
  ProcessStaging() = default;
  ~ProcessStaging();
  ProcessStaging(const ProcessStaging&) = delete;
  ProcessStaging& operator=(const ProcessStaging&) = delete;

  // Whether a full Windows path lies on a mounted volume without host path.
  static bool onSimulatedVolume(const std::wstring& windowsPath);

  // The image's host copy, executable; ERROR_SUCCESS or the copy's error.
  DWORD stageImage(const std::wstring& windowsPath, std::filesystem::path& host);
  // The host path for a full path on a simulated volume: an existing file or
  // folder copied out, a missing one left for the program to make. A path
  // inside one staged already is found in that copy. ERROR_SUCCESS or the
  // copy's error (a folder of more than 65536 entries is ERROR_NOT_ENOUGH_MEMORY).
  DWORD stage(const std::wstring& windowsPath, std::filesystem::path& host);
  // Whether stage() was called: there is something to write back.
  bool writesBack() const { return !m_staged.empty(); }
  // The staged paths' changes written back; ERROR_SUCCESS or the first error
  // (the other changes are still written).
  DWORD writeBack();

 private:
  // What the copy of an entry looked like when it was made.
  struct Copied {
    bool folder = false;
    ino_t inode = 0;
    struct timespec changed {};
    off_t size = 0;
  };
  struct Staged {
    std::wstring windowsPath;  // without trailing backslash, "E:" for a root
    std::filesystem::path host;
    std::map<std::filesystem::path, Copied> copied;  // by path under `host`, "" for itself
  };

  DWORD makeFolder();
  DWORD copyOut(const std::wstring& from, const std::filesystem::path& to, Staged& staged,
                const std::filesystem::path& relative);
  DWORD writeBack(const Staged& staged);

  std::optional<std::filesystem::path> m_folder;
  std::vector<Staged> m_staged;
};

}  // namespace platform
