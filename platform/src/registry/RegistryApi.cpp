// The Win32 registry functions over the machine's registry: key handles and
// their access rights.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "platform/CaseFold.h"
#include "platform/HandleTable.h"
#include "platform/Machine.h"
#include "platform/Registry.h"
#include "win/Errors.h"
#include "win/Registry.h"

namespace {

using platform::RegistryRoot;

// Generic bits are requests, not rights that a handle keeps: grant() strips them and puts the
// matching KEY_ rights in their place.
constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kDelete = 0x00010000;
constexpr REGSAM kWriteDac = 0x00040000;
constexpr REGSAM kWriteOwner = 0x00080000;
// KEY_WRITE would not do as this mask, because it shares the read-control bit with KEY_READ, and a
// plain read request would then count as writing.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | kDelete | kWriteDac | kWriteOwner;

// An open key: named by root and path, so that it follows the registry file
// when another process rewrites it.
class RegistryKeyObject final : public platform::KernelObject {
 public:
  // The object holds no pointer into the registry tree, so it outlives the deletion of its key;
  // calls notice that through keyExists() or keyCall(). The fields are const, so threads sharing a
  // handle can read them without a lock.
  RegistryKeyObject(RegistryRoot root, std::wstring path, REGSAM access)
      : root(root), path(std::move(path)), access(access) {}
  const RegistryRoot root;
  const std::wstring path;
  const REGSAM access;
};

// What an HKEY stands for, copied out of the handle's object so that a call can go on using it
// when another thread closes the handle. An empty path means the root itself.
struct KeyRef {
  RegistryRoot root;
  std::wstring path;
  REGSAM access;
  bool predefined;
};

platform::Registry& registry() { return platform::Machine::instance().registry(); }

// Under HKLM a user who is not an administrator may only read.
bool readOnlyRoot(RegistryRoot root) {
  return root == RegistryRoot::LocalMachine && !platform::Machine::instance().profile().administrator;
}

// A key the profile closes to users who are not administrators.
bool closedToUser(RegistryRoot root, std::wstring_view path) {
  const auto& profile = platform::Machine::instance().profile();
  constexpr std::wstring_view kMountedDevices = L"SYSTEM\\MountedDevices";
  // The path must end right after the 21-character prefix or go on with a backslash:
  // SYSTEM\MountedDevices\X matches, SYSTEM\MountedDevices2 does not. The end is tested first, so
  // path[21] is read only when it exists.
  return root == RegistryRoot::LocalMachine && profile.mountedDevicesAdminOnly && !profile.administrator &&
         path.size() >= kMountedDevices.size() &&
         platform::equalsIgnoreCase(path.substr(0, kMountedDevices.size()), kMountedDevices) &&
         (path.size() == kMountedDevices.size() || path[kMountedDevices.size()] == L'\\');
}

std::optional<RegistryRoot> predefinedRoot(HKEY key) {
  // The array's size follows the number of roots. If that number grew without a new row here, the
  // spare entry would hold a null handle, and a null HKEY would resolve to a root.
  const std::array<std::pair<HKEY, RegistryRoot>, platform::kRegistryRootCount> roots = {{
      {HKEY_CLASSES_ROOT, RegistryRoot::ClassesRoot},
      {HKEY_CURRENT_USER, RegistryRoot::CurrentUser},
      {HKEY_LOCAL_MACHINE, RegistryRoot::LocalMachine},
      {HKEY_USERS, RegistryRoot::Users},
      {HKEY_DYN_DATA, RegistryRoot::DynData},
  }};
  for (const auto& [handle, root] : roots)
    if (handle == key) return root;
  return std::nullopt;
}

std::optional<KeyRef> resolve(HKEY key) {
  // Predefined keys are answered without the handle table and get fixed rights: KEY_READ where the
  // root is read-only for the user, KEY_ALL_ACCESS elsewhere.
  if (const auto root = predefinedRoot(key))
    return KeyRef{*root, {}, readOnlyRoot(*root) ? KEY_READ : KEY_ALL_ACCESS, true};
  const auto object = platform::HandleTable::instance().lookupAs<RegistryKeyObject>(key);
  if (!object) return std::nullopt;
  return KeyRef{object->root, object->path, object->access, false};
}

// The rights that `desired` grants under `root`, or nullopt when they
// include writing where the user may only read.
std::optional<REGSAM> grant(RegistryRoot root, REGSAM desired) {
  // The WOW64 flags choose a registry view and are not rights, so they are dropped with the
  // generic bits. What is left are the specific rights asked for by name.
  REGSAM access = desired & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll | MAXIMUM_ALLOWED |
                              KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  // Generic read plus generic write becomes KEY_READ | KEY_WRITE, that is 0x20019 | 0x20006 =
  // 0x2001F.
  if (desired & (kGenericRead | kGenericExecute)) access |= KEY_READ;
  if (desired & kGenericWrite) access |= KEY_WRITE;
  if (desired & kGenericAll) access |= KEY_ALL_ACCESS;
  const bool readOnly = readOnlyRoot(root);
  // This must follow the mapping above, so that a generic write request is refused just like
  // KEY_SET_VALUE.
  if (readOnly && (access & kWriteRights)) return std::nullopt;
  // MAXIMUM_ALLOWED is added after the refusal test because it asks for whatever is possible:
  // under a read-only root it yields KEY_READ instead of an error.
  if (desired & MAXIMUM_ALLOWED) access |= readOnly ? KEY_READ : KEY_ALL_ACCESS;
  return access;
}

// `right` is meant to be a single bit, since one matching bit is enough. The root is checked again
// on each use, not only when the handle was opened.
bool mayWrite(const KeyRef& key, REGSAM right) { return (key.access & right) && !readOnlyRoot(key.root); }

std::wstring join(const std::wstring& base, LPCWSTR sub) {
  // A null or empty subkey names the base key itself. Below a root the base is empty, and the
  // result then has no leading backslash: "" and "A\B" give "A\B", while "Software" and "A" give
  // "Software\A".
  if (!sub || !*sub) return base;
  return base.empty() ? std::wstring(sub) : base + L'\\' + sub;
}

// A value call's "no such key" means the handle's key was deleted.
LSTATUS keyCall(DWORD error) { return static_cast<LSTATUS>(error == ERROR_PATH_NOT_FOUND ? ERROR_KEY_DELETED : error); }

// The handle table shares ownership of the new object, and RegCloseKey takes the handle out again.
HKEY openHandle(RegistryRoot root, std::wstring path, REGSAM access) {
  return static_cast<HKEY>(
      platform::HandleTable::instance().insert(std::make_shared<RegistryKeyObject>(root, std::move(path), access)));
}

// Copies `name` and its terminator when it fits the buffer of *chars characters.
LSTATUS copyName(const std::wstring& name, LPWSTR buffer, LPDWORD chars) {
  // The terminator needs room too: a name of 5 characters needs *chars to be at least 6. On
  // failure neither the buffer nor *chars changes; on success *chars becomes 5, without the
  // terminator.
  if (name.size() >= *chars) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = L'\0';
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// RegQueryValueExW's rules for the type, data and size out-parameters.
LSTATUS copyData(const platform::RegistryValue& value, LPDWORD type, LPBYTE data, LPDWORD bytes) {
  if (type) *type = value.type;
  // Callers turn away a data buffer without a size beforehand, so a null `bytes` here means that
  // only the type was asked for.
  if (!bytes) return ERROR_SUCCESS;
  const auto size = static_cast<DWORD>(value.data.size());
  // With 10 bytes of data and a 4-byte buffer, nothing is copied and *bytes becomes 10, the size
  // to retry with. A null `data` skips this test, so a pure size query succeeds.
  if (data && *bytes < size) {
    *bytes = size;
    return ERROR_MORE_DATA;
  }
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (data && size) std::memcpy(data, value.data.data(), size);
  *bytes = size;
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  const auto base = resolve(hKey);
  if (!base) return ERROR_INVALID_HANDLE;
  // Opening a predefined key without a subkey hands back the same handle and makes no table entry;
  // samDesired is not looked at. RegCloseKey accepts such a handle without doing anything.
  if (base->predefined && (!lpSubKey || !*lpSubKey)) {
    *phkResult = hKey;
    return ERROR_SUCCESS;
  }
  // The handle only remembers a path, so its key may have been deleted since it was opened.
  if (!registry().keyExists(base->root, base->path)) return ERROR_KEY_DELETED;
  const auto access = grant(base->root, samDesired);
  std::wstring path = join(base->path, lpSubKey);
  // Existence is tested before the rights from grant() are, so a missing key gives
  // ERROR_FILE_NOT_FOUND even when the requested access would have been refused.
  if (!registry().keyExists(base->root, path)) return ERROR_FILE_NOT_FOUND;
  if (!access || closedToUser(base->root, path)) return ERROR_ACCESS_DENIED;
  *phkResult = openHandle(base->root, std::move(path), *access);
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                        const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  const auto base = resolve(hKey);
  if (!base) return ERROR_INVALID_HANDLE;
  if (!registry().keyExists(base->root, base->path)) return ERROR_KEY_DELETED;
  const auto access = grant(base->root, samDesired);
  // Refused rights end the call before the key is looked up, so asking for write access under a
  // read-only root fails even when the key already exists.
  if (!access) return ERROR_ACCESS_DENIED;
  if (base->predefined && (!lpSubKey || !*lpSubKey)) {
    *phkResult = hKey;
    if (lpdwDisposition) *lpdwDisposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  std::wstring path = join(base->path, lpSubKey);
  if (closedToUser(base->root, path)) return ERROR_ACCESS_DENIED;
  bool created = false;
  if (!registry().keyExists(base->root, path)) {
    // The right to create is needed on the parent handle only when the key is missing; an existing
    // key can be opened through a handle with read rights.
    if (!mayWrite(*base, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    // createKey() reports through `created` whether it made the key, and the disposition below
    // follows that answer, not the earlier keyExists() test.
    if (const DWORD error = registry().createKey(base->root, path, &created)) return static_cast<LSTATUS>(error);
  }
  *phkResult = openHandle(base->root, std::move(path), *access);
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
  if (predefinedRoot(hKey)) return ERROR_SUCCESS;
  auto& handles = platform::HandleTable::instance();
  // The typed lookup keeps this call from closing a handle that belongs to another kind of object.
  // close() can still fail if another thread closes the handle in between.
  if (!handles.lookupAs<RegistryKeyObject>(hKey) || !handles.close(hKey)) return ERROR_INVALID_HANDLE;
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  const auto base = resolve(hKey);
  if (!base) return ERROR_INVALID_HANDLE;
  if (!registry().keyExists(base->root, base->path)) return ERROR_KEY_DELETED;
  // An empty subkey name leaves the base path unchanged, so the call then deletes the key that the
  // handle itself names.
  const std::wstring path = join(base->path, lpSubKey);
  if (!registry().keyExists(base->root, path)) return ERROR_FILE_NOT_FOUND;
  // Only the root decides here; the rights the handle was opened with play no part in deleting a
  // key.
  if (readOnlyRoot(base->root)) return ERROR_ACCESS_DENIED;
  return static_cast<LSTATUS>(registry().deleteKey(base->root, path));
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  const auto key = resolve(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!mayWrite(*key, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // A null value name and an empty one address the same value.
  return keyCall(registry().deleteValue(key->root, key->path, lpValueName ? lpValueName : L""));
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  const auto key = resolve(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  // copyData() relies on this check: without it, a buffer of unknown size would be reported as
  // filled although nothing was written.
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  platform::RegistryValue value;
  if (const DWORD error = registry().queryValue(key->root, key->path, lpValueName ? lpValueName : L"", value))
    return keyCall(error);
  return copyData(value, lpType, lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  const auto key = resolve(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!mayWrite(*key, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // A null pointer is accepted only together with a size of zero, which stores an empty value.
  if (!lpData && cbData) return ERROR_NOACCESS;
  if (cbData > platform::kRegistryMaxValueBytes) return ERROR_INVALID_PARAMETER;
  const auto value = platform::RegistryValue::binary({lpData, lpData ? cbData : 0}, dwType);
  return keyCall(registry().setValue(key->root, key->path, lpValueName ? lpValueName : L"", value));
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                      LPDWORD lpcchClass, LPFILETIME lpftLastWriteTime) {
  const auto key = resolve(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  std::wstring name;
  if (const DWORD error = registry().enumKey(key->root, key->path, dwIndex, name)) return keyCall(error);
  // A name that doesn't fit ends the call here, with the class and time outputs still untouched,
  // so the caller can retry the same index with a larger buffer.
  if (const LSTATUS error = copyName(name, lpName, lpcchName)) return error;
  // Keys carry no class and no write time here, so callers get an empty string, a length of 0 and
  // a zero FILETIME.
  if (lpClass && lpcchClass && *lpcchClass > 0) *lpClass = L'\0';
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{};
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
  const auto key = resolve(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::wstring name;
  platform::RegistryValue value;
  if (const DWORD error = registry().enumValue(key->root, key->path, dwIndex, name, value)) return keyCall(error);
  // The name is copied before the data. If copyData() then reports ERROR_MORE_DATA,
  // *lpcchValueName already holds the length without the terminator, so a retry has to set the
  // buffer size again.
  if (const LSTATUS error = copyName(name, lpValueName, lpcchValueName)) return error;
  return copyData(value, lpType, lpData, lpcbData);
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         LPFILETIME lpftLastWriteTime) {
  const auto key = resolve(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  platform::RegistryKeyInfo info;
  // Nothing is written to the out-parameters before this succeeds; after it, each one may be null
  // and is filled independently.
  if (const DWORD error = registry().queryInfo(key->root, key->path, info)) return keyCall(error);
  if (lpClass && lpcchClass && *lpcchClass > 0) *lpClass = L'\0';
  if (lpcchClass) *lpcchClass = 0;
  if (lpcSubKeys) *lpcSubKeys = info.subkeys;
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubkeyNameChars;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = info.values;
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameChars;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxValueBytes;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{};
  return ERROR_SUCCESS;
}
