// The end of a run: what the wizard reached, the CD domain compared with the
// image the download host served, the user's files compared with their
// copies taken before the run, and the application log's host path. Printed
// one "key: value" line each, for people and scripts:
//
//   wizard: finished                 | wizard: not finished (<last page>)
//   cd: same (<n> bytes)             | cd: different | cd: none
//   file same: <path>                | file changed: <path> | file missing: <path>
//   files: <n> same, <n> changed, <n> missing
//   log: <host path>                 | log: none
//   result: ok                       | result: failed (<reason>; <reason>)
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "MachineDrives.h"

namespace program {

// The files of the drives' removable volumes, by "<path>" (the drive's
// serial and a '/' before it when the machine has several drives), with
// their bytes and read-only and hidden bits. Files above 256 MiB in all are
// not kept (the snapshot says so).
struct FileCopy {
  std::string bytes;
  std::uint32_t attributes = 0;
  friend bool operator==(const FileCopy&, const FileCopy&) = default;
};
struct FileSnapshot {
  std::map<std::string, FileCopy> files;
  bool complete = true;
};
// Waits (bounded) until every LUN of every plugged drive has a letter.
FileSnapshot takeSnapshot(const MachineDrives& drives);

enum class CdVerdict { Same, Different, None };
// The first CD LUN of the first drive against `image`, byte for byte.
CdVerdict compareCd(const MachineDrives& drives, const std::string& image);

struct RunSummary {
  bool finished = false;
  std::string lastPage;  // the wizard's last page, when it did not finish
  CdVerdict cd = CdVerdict::None;
  std::uint64_t imageBytes = 0;
  enum class FileVerdict { Same, Changed, Missing };
  std::vector<std::pair<std::string, FileVerdict>> files;
  bool filesComplete = true;
  std::optional<std::filesystem::path> log;

  void compareFiles(const FileSnapshot& before, const FileSnapshot& after);
  // The reasons of a failed run; none for a good one.
  std::vector<std::string> failures() const;
  // 0 for a good run, 1 otherwise.
  int exitCode() const { return failures().empty() ? 0 : 1; }
  void print(std::ostream& out) const;
};

}  // namespace program
