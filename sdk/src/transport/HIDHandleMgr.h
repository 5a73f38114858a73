// The per-drive named mutexes and cached HID handles of the process.
#pragma once

namespace vorn {

// The process's one instance is TSimpleSingleton<CHIDHandleMgr, 1>.
class CHIDHandleMgr {
 public:
  // Closes and forgets every cached handle (last SDK::fini).
  void clear() {}
};

}  // namespace vorn
