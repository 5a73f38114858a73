// The devices that CreateFileW reaches through "\\.\NAME" and "\\?\NAME":
// volumes ("C:"), physical drives, device interface paths, "GLOBALROOT\..."
// names. Whoever makes a device registers an opener under its name.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/FileObject.h"

namespace platform {

struct DeviceOpenRequest {
  std::wstring name;  // after the "\\.\" or "\\?\" prefix, e.g. "C:", "PhysicalDrive1"
  DWORD access = 0;
  DWORD share = 0;
  DWORD disposition = 0;
  DWORD flagsAndAttributes = 0;
};

// Returns the open object, or null with `error` set (ERROR_ACCESS_DENIED,
// ERROR_SHARING_VIOLATION, ...). Runs on the caller of CreateFileW, without
// the namespace's lock.
using DeviceOpener = std::function<std::shared_ptr<FileObject>(const DeviceOpenRequest& request, DWORD& error)>;

// Thread-safe. Names compare without case.
class DeviceNamespace {
 public:
  // Registers (or replaces) the opener of `name`.
  void add(std::wstring_view name, DeviceOpener opener);
  // False when nothing was registered under `name`.
  bool remove(std::wstring_view name);
  void clear();

  // ERROR_FILE_NOT_FOUND for a name nobody registered.
  std::shared_ptr<FileObject> open(const DeviceOpenRequest& request, DWORD& error) const;

 private:
  mutable std::mutex m_mutex;
  std::map<std::wstring, std::shared_ptr<const DeviceOpener>> m_openers;  // by folded name
};

}  // namespace platform
