// The machine's named kernel objects (events, mutexes, semaphores).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/KernelObject.h"
#include "platform/OsProfile.h"

namespace platform {

// A validated object name: the key in the namespace and, when the machine
// has a folder, the file under <folder>/objects/ through which other
// processes of the machine share the object.
struct ObjectName {
  std::wstring key;
  std::optional<std::filesystem::path> sharedFile;
};

// Thread-safe. Holds names only while their objects live (weak references).
// Lock order: the namespace's lock may be held while the dispatcher's lock is
// taken, never the other way round.
//
// Lifecycle (called by Machine only): reset() forgets every name and the
// folder; attach(folder) creates <folder>/objects/ and shares named mutexes
// created from then on with the other processes of the folder.
class ObjectNamespace {
 public:
  // Builds the object for a name that no live object of this process has.
  // Sets `existed` when another process has it; returns null with the last
  // error set when it cannot (or, for an open, need not) be made.
  using Factory = std::function<std::shared_ptr<KernelObject>(const ObjectName& name, bool& existed)>;

  void reset(const OsProfile& profile);
  bool attach(const std::filesystem::path& folder);

  // The live object called `name` (existed = true), or the one `make` builds,
  // which is then registered under the name. `make` runs under the
  // namespace's lock. Null with the last error set for an invalid name
  // (Win32 naming rules, see win/Synch.h) or when `make` fails.
  std::shared_ptr<KernelObject> openOrCreate(std::wstring_view name, const Factory& make, bool& existed);

 private:
  std::mutex m_mutex;
  std::map<std::wstring, std::weak_ptr<KernelObject>, std::less<>> m_objects;
  std::optional<std::filesystem::path> m_folder;
};

}  // namespace platform
