// The process's handle table: HANDLE values name shared kernel objects.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/KernelObject.h"

namespace platform {

// Thread-safe. Closing a handle twice or closing a value that was never
// handed out fails, never crashes. Handle values are multiples of 4 from
// 0x100 and are not reused while the process runs.
class HandleTable {
 public:
  static HandleTable& instance();

  HANDLE insert(std::shared_ptr<KernelObject> object);
  // Null when the handle is not open.
  std::shared_ptr<KernelObject> lookup(HANDLE handle) const;
  template <class T>
  std::shared_ptr<T> lookupAs(HANDLE handle) const {
    return std::dynamic_pointer_cast<T>(lookup(handle));
  }
  // A second handle to the same object (DuplicateHandle).
  HANDLE duplicate(HANDLE handle);
  // False when the handle is not open.
  bool close(HANDLE handle);
  // Drops every handle (machine reset in tests).
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<ULONG_PTR, std::shared_ptr<KernelObject>> m_objects;
  ULONG_PTR m_next = 0x100;
};

}  // namespace platform
