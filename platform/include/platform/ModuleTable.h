// The machine's loadable modules and the version resources of its files.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/OsProfile.h"
#include "platform/ResourceTable.h"
#include "platform/VersionResources.h"

namespace platform {

// A function as GetProcAddress hands it out (the cast through void (*)()
// says the type change is meant).
template <class F>
FARPROC exportAddress(F* function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

// Modules by name (without case; "kernel32" is "kernel32.dll"), each with
// its exported functions by name (with case). A module is either resident
// (loaded with the process: kernel32.dll and the program) or loaded by
// LoadLibraryW, counted, and unloaded when the count returns to 0. Tests and
// platform code register and remove modules and functions, e.g. to make
// "IsWow64Process" missing.
//
// Thread-safe. Win32-side calls return ERROR_SUCCESS or the error code that
// win/Modules.h documents.
class ModuleTable {
 public:
  ModuleTable();
  ~ModuleTable();
  ModuleTable(const ModuleTable&) = delete;
  ModuleTable& operator=(const ModuleTable&) = delete;

  // Lifecycle (called by Machine only). reset() installs the system modules
  // of `profile` (kernel32.dll with IsWow64Process and, from Windows 2000, the
  // mount-point calls; on Windows 9x wnaspi32.dll, ...) and the version
  // resources of its system files (usbstor.sys), and forgets the rest.
  void reset(const OsProfile& profile);
  bool attach(const std::filesystem::path& folder);

  // Set-up. A module that is added can be loaded; addFunction adds the module
  // when it is missing and replaces a function of the same name.
  void addModule(std::wstring_view name, bool resident = false);
  bool removeModule(std::wstring_view name);
  void addFunction(std::wstring_view module, std::string_view function, FARPROC address);
  bool removeFunction(std::wstring_view module, std::string_view function);

  // Win32 side.
  DWORD load(std::wstring_view name, HMODULE& module);
  DWORD loaded(std::wstring_view name, HMODULE& module) const;
  HMODULE program() const;
  DWORD procedure(HMODULE module, std::string_view function, FARPROC& address) const;
  DWORD release(HMODULE module);

  VersionResources& versions() { return m_versions; }

  // A module's resources (win/Resources.h). The program's are its linked-in
  // table (ResourceTable::program()) unless a table was set for it (the
  // program's name is ""); null for an unknown module or one without.
  void setResources(std::wstring_view module, std::shared_ptr<const ResourceTable> table);
  std::shared_ptr<const ResourceTable> resources(HMODULE module) const;

 private:
  struct Module;
  // Lock held.
  Module& insertModule(std::wstring_view name, bool resident);
  Module* byHandle(HMODULE handle) const;
  void installSystemModules(const OsProfile& profile);

  mutable std::mutex m_mutex;
  // By normalised name; the program under the empty name, which no lookup gives.
  std::map<std::wstring, std::unique_ptr<Module>> m_modules;
  VersionResources m_versions;
};

}  // namespace platform
