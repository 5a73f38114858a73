// What the shell was told (SHChangeNotify) and opened (ShellExecuteW), for
// tests to read, and a watcher of its file operations' steps.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "win/Types.h"

namespace platform {

struct ShellChange {
  LONG eventId = 0;
  UINT flags = 0;
  std::wstring item1;  // SHCNF_PATHW items; empty otherwise
  std::wstring item2;
  bool operator==(const ShellChange&) const = default;
};

// Thread-safe.
class ShellNotifications {
 public:
  // Called on the operating thread before each file and folder that
  // SHFileOperationW copies or deletes (FO_COPY or FO_DELETE, its source
  // path), ahead of the operation's stop checks: a test holds an
  // operation there, or signals its stop at a chosen file. It runs without
  // the lock and may block; clear() removes it.
  using FileStep = std::function<void(UINT function, const std::wstring& path)>;
  void watchFileSteps(FileStep step);
  void fileStep(UINT function, const std::wstring& path) const;

  void record(ShellChange change);
  std::vector<ShellChange> changes() const;
  // The folders ShellExecuteW opened, in order.
  void recordOpened(std::wstring folder);
  std::vector<std::wstring> openedFolders() const;
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<ShellChange> m_changes;
  std::vector<std::wstring> m_opened;
  FileStep m_fileStep;
};

}  // namespace platform
