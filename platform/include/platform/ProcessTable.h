// The machine's processes and the host programs it has at Windows paths.
//
// Without a machine folder the table holds this process and the children it
// started. With one (attach), every program of the folder lists itself in
// "<folder>/processes/<id>" (its Windows image, UTF-8), so that the
// processes of one machine see each other; entries of processes that have
// ended are dropped when read. Thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/Types.h"

namespace platform {

class ProcessTable {
 public:
  struct Entry {
    DWORD processId = 0;
    std::wstring image;  // Windows path
  };

  // Lifecycle (Machine only).
  void reset(std::wstring programImage);
  bool attach(const std::filesystem::path& folder, std::wstring programImage);

  // Set-up: a host program found at a Windows path ("C:\Program
  // Files\7-Zip\7z.exe"), compared without case.
  void addProgram(std::wstring_view windowsPath, std::filesystem::path hostProgram);
  std::optional<std::filesystem::path> program(std::wstring_view windowsPath) const;

  void add(DWORD processId, std::wstring image);
  void remove(DWORD processId);
  // The live processes, this one first, then by id.
  std::vector<Entry> entries() const;
  std::optional<Entry> find(DWORD processId) const;

 private:
  mutable std::mutex m_mutex;
  std::optional<std::filesystem::path> m_folder;
  std::map<DWORD, std::wstring> m_entries;                   // without a folder
  std::map<std::wstring, std::filesystem::path> m_programs;  // by folded path
};

// For the project's programs started by CreateProcessW: loads the machine
// folder of QB_MACHINE_FOLDER, makes QB_IMAGE the program's path and lists
// the process. False when the environment names no machine or it cannot be
// loaded.
bool joinMachineFromEnvironment();

}  // namespace platform
