/*
 * Keeps the table of modules that the machine's programs can load, with their exported functions
 * and resources. A reset fills it according to the OS profile, and further modules can be added or
 * removed afterwards. Names are reduced to a key for lookup, while handles are found by a scan
 * that accepts only modules counted as loaded. Loading raises a module's count and releasing
 * lowers it, so a handle works between the two, or permanently if the module is resident. One
 * mutex guards the table, and the private helpers expect their caller to hold it.
 */
#include "platform/ModuleTable.h"

#include <algorithm>
#include <atomic>

#include "storage/StorageExports.h"
#include "user/SystemCaptions.h"
#include "platform/CaseFold.h"
#include "platform/Machine.h"
#include "win/Errors.h"
#include "win/Handles.h"
#include "win/SetupApi.h"

namespace platform {

// One table entry. It exists whether or not the module is loaded; the handle is assigned at
// creation and stays the same through later loads and releases.
struct ModuleTable::Module {
  std::wstring name;
  HMODULE handle;
  bool resident;
  unsigned loads = 0;
  // std::less<> lets a string_view be looked up without building a std::string.
  std::map<std::string, FARPROC, std::less<>> functions;
  std::shared_ptr<const ResourceTable> resources;

  // A resident module counts as loaded even with loads at 0; another one needs at least one load
  // that has not been released.
  bool isLoaded() const { return resident || loads > 0; }
};

namespace {

// Module handles look like image bases and are never reused in the process.
HMODULE newModuleHandle() {
  // Static, so it keeps counting across resets: the first module gets 0x10000000, the next
  // 0x10010000, and a handle from before a reset matches no new module.
  static std::atomic<ULONG_PTR> next{0x10000000};
  return reinterpret_cast<HMODULE>(next.fetch_add(0x10000));
}

// "C:\WINDOWS\system32\Kernel32" -> "KERNEL32.DLL"; a trailing dot means no extension.
std::wstring moduleKey(std::wstring_view name) {
  // Keeps what follows the last slash of either kind, so "C:\dir\" leaves an empty name.
  if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
  std::wstring key = foldCase(name);
  // Must come before back(), which is undefined on an empty string. The empty key belongs to the
  // program's own entry, so callers that add, remove or load modules refuse it.
  if (key.empty()) return key;
  if (key.back() == L'.')
    key.pop_back();
  else if (key.find(L'.') == std::wstring::npos)
    key += L".DLL";
  return key;
}

// kernel32's IsWow64Process: reachable only through GetProcAddress.
BOOL WINAPI IsWow64Process(HANDLE process, BOOL* wow64) {
  // Accepts just the pseudo-handle of the current process; the handle is checked before the output
  // pointer.
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!wow64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *wow64 = Machine::instance().profile().wow64 ? TRUE : FALSE;
  return TRUE;
}

// The system folder of an NT profile (names compare without case, so the
// file layout's spelling of it does not matter).
std::wstring systemFolder(const OsProfile& profile) {
  // Version 5.0 and below use WINNT; 5.1 and later use WINDOWS.
  const bool winnt = profile.majorVersion < 5 || (profile.majorVersion == 5 && profile.minorVersion == 0);
  return winnt ? L"C:\\WINNT\\system32" : L"C:\\WINDOWS\\system32";
}

// {5, 1, 2600, 5512} becomes "5.1.2600.5512".
std::wstring versionText(const std::array<WORD, 4>& v) {
  return std::to_wstring(v[0]) + L"." + std::to_wstring(v[1]) + L"." + std::to_wstring(v[2]) + L"." +
         std::to_wstring(v[3]);
}

}  // namespace

ModuleTable::ModuleTable() = default;
ModuleTable::~ModuleTable() = default;

// Every module and exported function that a fresh machine has.
void ModuleTable::installSystemModules(const OsProfile& profile) {
  // The empty key is the running program. It is resident so that its handle resolves without a
  // load, and setResources() and resources() rely on it being present.
  m_modules[L""] = std::make_unique<Module>(Module{L"", newModuleHandle(), true, 0, {}, {}});
  // The reference stays valid while more modules are inserted, because a Module lives on the heap
  // behind a unique_ptr.
  auto& kernel32 = insertModule(L"kernel32.dll", true).functions;
  kernel32["IsWow64Process"] = exportAddress(&IsWow64Process);

  constexpr DWORD kPlatformNt = 2;
  constexpr DWORD kPlatform9x = 1;
  if (profile.platformId == kPlatformNt && profile.majorVersion >= 5) {
    kernel32["GetVolumeNameForVolumeMountPointW"] = exportAddress(&exports::GetVolumeNameForVolumeMountPointW);
    kernel32["SetVolumeMountPointW"] = exportAddress(&exports::SetVolumeMountPointW);
    kernel32["DeleteVolumeMountPointW"] = exportAddress(&exports::DeleteVolumeMountPointW);
  }
  if (profile.platformId == kPlatformNt && profile.majorVersion >= 5) {
    // Not resident: the exports can be reached only after a load of the library.
    auto& setupapi = insertModule(L"setupapi.dll", false).functions;
    setupapi["SetupDiGetClassDevsW"] = exportAddress(&SetupDiGetClassDevsW);
    setupapi["SetupDiDestroyDeviceInfoList"] = exportAddress(&SetupDiDestroyDeviceInfoList);
    setupapi["SetupDiEnumDeviceInfo"] = exportAddress(&SetupDiEnumDeviceInfo);
    setupapi["SetupDiEnumDeviceInterfaces"] = exportAddress(&SetupDiEnumDeviceInterfaces);
    setupapi["SetupDiGetDeviceInterfaceDetailW"] = exportAddress(&SetupDiGetDeviceInterfaceDetailW);
    setupapi["SetupDiGetDeviceRegistryPropertyW"] = exportAddress(&SetupDiGetDeviceRegistryPropertyW);
    setupapi["SetupDiGetDeviceRegistryPropertyA"] = exportAddress(&SetupDiGetDeviceRegistryPropertyA);
    auto& cfgmgr = insertModule(L"cfgmgr32.dll", false).functions;
    // Both libraries export the configuration manager.
    for (auto* functions : {&setupapi, &cfgmgr}) {
      (*functions)["CM_Locate_DevNodeW"] = exportAddress(&CM_Locate_DevNodeW);
      (*functions)["CM_Get_Child"] = exportAddress(&CM_Get_Child);
      (*functions)["CM_Get_Sibling"] = exportAddress(&CM_Get_Sibling);
      (*functions)["CM_Get_Parent"] = exportAddress(&CM_Get_Parent);
      (*functions)["CM_Get_Device_IDW"] = exportAddress(&CM_Get_Device_IDW);
      (*functions)["CM_Get_Device_ID_ExW"] = exportAddress(&CM_Get_Device_ID_ExW);
      (*functions)["CM_Get_DevNode_Registry_PropertyW"] = exportAddress(&CM_Get_DevNode_Registry_PropertyW);
      (*functions)["CM_Disable_DevNode"] = exportAddress(&CM_Disable_DevNode);
      (*functions)["CM_Enable_DevNode"] = exportAddress(&CM_Enable_DevNode);
      (*functions)["CMP_WaitNoPendingInstallEvents"] = exportAddress(&CMP_WaitNoPendingInstallEvents);
    }
  }
  if (profile.platformId == kPlatformNt && profile.majorVersion >= 5) {
    insertModule(L"hotplug.dll", false).resources = hotplugResources(profile.systemLanguage);
    insertModule(L"shell32.dll", false).resources = shellResources(profile.systemLanguage);
  }
  if (profile.platformId == kPlatform9x) {
    auto& aspi = insertModule(L"wnaspi32.dll", false).functions;
    aspi["GetASPI32SupportInfo"] = exportAddress(&exports::GetASPI32SupportInfo);
    aspi["SendASPI32Command"] = exportAddress(&exports::SendASPI32Command);
  }
  if (profile.platformId == kPlatformNt && profile.majorVersion >= 5) {
    FileVersionResource usbstor;
    // The four parts are 16 bits wide, so a larger build number is cut: 70000 would become 4464.
    // Windows XP with service pack 3 gives 5.1.2600.5512.
    usbstor.fileVersion = {static_cast<WORD>(profile.majorVersion), static_cast<WORD>(profile.minorVersion),
                           static_cast<WORD>(profile.buildNumber), profile.systemFileRevision};
    usbstor.productVersion = usbstor.fileVersion;
    usbstor.fileType = VFT_DRV;
    usbstor.withString(L"FileVersion", versionText(usbstor.fileVersion))
        .withString(L"ProductVersion", versionText(usbstor.productVersion))
        .withString(L"OriginalFilename", L"USBSTOR.SYS");
    m_versions.set(systemFolder(profile) + L"\\drivers\\usbstor.sys", std::move(usbstor));
  }
}

// Drops load counts and added modules too. The lock covers both the clearing and the refilling, so
// other threads never find the table without the program's entry.
void ModuleTable::reset(const OsProfile& profile) {
  std::lock_guard lock(m_mutex);
  m_modules.clear();
  m_versions.clear();
  installSystemModules(profile);
}

// Module state is not kept in the folder, so there is nothing to read.
bool ModuleTable::attach(const std::filesystem::path&) { return true; }

// Finds or creates an entry; the caller holds m_mutex. An existing module keeps its handle, name
// and resident flag, so the resident argument matters only on creation.
ModuleTable::Module& ModuleTable::insertModule(std::wstring_view name, bool resident) {
  auto& module = m_modules[moduleKey(name)];
  if (!module) module = std::make_unique<Module>(Module{std::wstring(name), newModuleHandle(), resident, 0, {}, {}});
  return *module;
}

void ModuleTable::addModule(std::wstring_view name, bool resident) {
  // An empty key would reach the program's entry.
  if (moduleKey(name).empty()) return;
  std::lock_guard lock(m_mutex);
  insertModule(name, resident);
}

bool ModuleTable::removeModule(std::wstring_view name) {
  const auto key = moduleKey(name);
  std::lock_guard lock(m_mutex);
  // Erases the entry even if it is still loaded; its handle is then unknown to later lookups.
  return !key.empty() && m_modules.erase(key) > 0;
}

void ModuleTable::addFunction(std::wstring_view module, std::string_view function, FARPROC address) {
  if (moduleKey(module).empty()) return;
  std::lock_guard lock(m_mutex);
  // Replaces an address already exported under this name. A module created here is not resident,
  // so it must be loaded before procedure() can find the function.
  insertModule(module, false).functions.insert_or_assign(std::string(function), address);
}

bool ModuleTable::removeFunction(std::wstring_view module, std::string_view function) {
  std::lock_guard lock(m_mutex);
  auto it = m_modules.find(moduleKey(module));
  if (it == m_modules.end()) return false;
  auto& functions = it->second->functions;
  auto f = functions.find(function);
  if (f == functions.end()) return false;
  functions.erase(f);
  return true;
}

// The caller holds m_mutex. A module whose count fell to zero is treated like an unknown handle. A
// null handle matches nothing, since handles start at 0x10000000.
ModuleTable::Module* ModuleTable::byHandle(HMODULE handle) const {
  for (const auto& [key, module] : m_modules)
    if (module->handle == handle && module->isLoaded()) return module.get();
  return nullptr;
}

DWORD ModuleTable::load(std::wstring_view name, HMODULE& module) {
  module = nullptr;
  const auto key = moduleKey(name);
  if (key.empty()) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(m_mutex);
  auto it = m_modules.find(key);
  if (it == m_modules.end()) return ERROR_MOD_NOT_FOUND;
  // Counted for resident modules as well, so a matching release() has something to take back.
  ++it->second->loads;
  module = it->second->handle;
  return ERROR_SUCCESS;
}

// Looks a module up without changing its count, so the caller gets no load to release.
DWORD ModuleTable::loaded(std::wstring_view name, HMODULE& module) const {
  module = nullptr;
  const auto key = moduleKey(name);
  std::lock_guard lock(m_mutex);
  auto it = key.empty() ? m_modules.end() : m_modules.find(key);
  if (it == m_modules.end() || !it->second->isLoaded()) return ERROR_MOD_NOT_FOUND;
  module = it->second->handle;
  return ERROR_SUCCESS;
}

HMODULE ModuleTable::program() const {
  std::lock_guard lock(m_mutex);
  auto it = m_modules.find(L"");
  return it == m_modules.end() ? nullptr : it->second->handle;
}

DWORD ModuleTable::procedure(HMODULE handle, std::string_view function, FARPROC& address) const {
  address = nullptr;
  std::lock_guard lock(m_mutex);
  const Module* module = byHandle(handle);
  if (!module) return ERROR_MOD_NOT_FOUND;
  // Function names are matched with their case, unlike module names.
  auto it = module->functions.find(function);
  if (it == module->functions.end()) return ERROR_PROC_NOT_FOUND;
  address = it->second;
  return ERROR_SUCCESS;
}

DWORD ModuleTable::release(HMODULE handle) {
  std::lock_guard lock(m_mutex);
  Module* module = byHandle(handle);
  if (!module) return ERROR_MOD_NOT_FOUND;
  // A module loaded twice goes from 2 to 1 to 0; a third release then fails in byHandle() unless
  // the module is resident. The test keeps a resident module's unsigned count from wrapping below
  // zero.
  if (module->loads > 0) --module->loads;
  return ERROR_SUCCESS;
}

void ModuleTable::setResources(std::wstring_view module, std::shared_ptr<const ResourceTable> table) {
  std::lock_guard lock(m_mutex);
  if (module.empty())
    m_modules.at(L"")->resources = std::move(table);
  else
    insertModule(module, false).resources = std::move(table);
}

std::shared_ptr<const ResourceTable> ModuleTable::resources(HMODULE handle) const {
  std::lock_guard lock(m_mutex);
  // A null handle stands for the program.
  const Module* module = handle ? byHandle(handle) : m_modules.at(L"").get();
  if (!module) return nullptr;
  if (module->resources) return module->resources;
  // Without a table of its own, the program falls back to the built-in one. The empty deleter is
  // needed because this pointer does not own that table.
  if (module->name.empty()) return std::shared_ptr<const ResourceTable>(&ResourceTable::program(), [](auto*) {});
  return nullptr;
}

}  // namespace platform
