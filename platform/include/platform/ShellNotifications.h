// What the shell was told with SHChangeNotify, for tests to read.
#pragma once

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
};

}  // namespace platform
