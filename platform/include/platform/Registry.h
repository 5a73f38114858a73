// The machine's registry: one tree of keys per root.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/OsProfile.h"
#include "win/Registry.h"

namespace platform {

enum class RegistryRoot { ClassesRoot, CurrentUser, LocalMachine, Users, DynData };
inline constexpr std::size_t kRegistryRootCount = 5;

// Limits of names and data; longer ones are refused.
inline constexpr std::size_t kRegistryMaxKeyNameChars = 255;
inline constexpr std::size_t kRegistryMaxValueNameChars = 16383;
inline constexpr std::size_t kRegistryMaxPathChars = 32767;
inline constexpr std::size_t kRegistryMaxDepth = 512;
inline constexpr std::size_t kRegistryMaxValueBytes = 1024 * 1024;

struct RegistryValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;  // the bytes as set

  // WCHAR elements of `text` followed by a terminator.
  static RegistryValue string(std::wstring_view text, DWORD type = REG_SZ);
  static RegistryValue dword(DWORD value);
  static RegistryValue binary(std::span<const BYTE> bytes, DWORD type = REG_BINARY);
  // The data as WCHAR text, up to the first terminator or the end.
  std::wstring text() const;

  bool operator==(const RegistryValue&) const = default;
};

struct RegistryKeyInfo {
  DWORD subkeys = 0;
  DWORD maxSubkeyNameChars = 0;
  DWORD values = 0;
  DWORD maxValueNameChars = 0;
  DWORD maxValueBytes = 0;
};

// Keys are named by root and path: backslash-separated parts, empty parts
// (doubled, leading or trailing backslashes) skipped, the empty path is the
// root. Names compare without case and keep the case they were created with.
// Subkeys enumerate in order of their names without case, values in the order
// they were created.
//
// This is the machine's side: no access checks (the Win32 functions of
// win/Registry.h apply them). Thread-safe; calls block on the registry's lock
// and, with a machine folder, on the folder's registry file.
//
// Persistence: after attach(folder) the registry lives in
// <folder>/registry.txt. Every change is written through (to a temporary file
// renamed over it, under a lock file shared with other processes) and every
// call first reloads the file when another process has replaced it.
//
// Errors are Win32 codes: ERROR_INVALID_PARAMETER for a malformed path or
// name or data over the limits; ERROR_PATH_NOT_FOUND when the key of a value
// or enumeration call does not exist; ERROR_FILE_NOT_FOUND for a missing key
// to delete or a missing value; ERROR_NO_MORE_ITEMS past the last item;
// ERROR_CANTWRITE when the registry file could not be written (the change is
// then undone by the next call's reload).
class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Lifecycle (called by Machine only). reset() gives a fresh in-memory
  // registry with the system keys of `profile` and no machine folder.
  void reset(const OsProfile& profile);
  // Loads <folder>/registry.txt, or creates it from the current state when it
  // is missing. False, and the registry stays in memory only, when the file
  // is not a registry file or cannot be read or written. Lines of the file
  // that do not parse are skipped.
  bool attach(const std::filesystem::path& folder);

  // Keys.
  DWORD createKey(RegistryRoot root, std::wstring_view path, bool* created = nullptr);
  bool keyExists(RegistryRoot root, std::wstring_view path) const;
  // ERROR_ACCESS_DENIED for a root or a key that has subkeys.
  DWORD deleteKey(RegistryRoot root, std::wstring_view path);
  // Deletes the key with all its subkeys (a root is emptied).
  DWORD deleteTree(RegistryRoot root, std::wstring_view path);
  DWORD enumKey(RegistryRoot root, std::wstring_view path, DWORD index, std::wstring& name) const;
  DWORD queryInfo(RegistryRoot root, std::wstring_view path, RegistryKeyInfo& info) const;

  // Values of an existing key; the empty name is the default value.
  DWORD setValue(RegistryRoot root, std::wstring_view path, std::wstring_view name, const RegistryValue& value);
  DWORD queryValue(RegistryRoot root, std::wstring_view path, std::wstring_view name, RegistryValue& value) const;
  DWORD enumValue(RegistryRoot root, std::wstring_view path, DWORD index, std::wstring& name,
                  RegistryValue& value) const;
  DWORD deleteValue(RegistryRoot root, std::wstring_view path, std::wstring_view name);

  // Set-up shortcuts: put() creates the key when missing.
  DWORD put(RegistryRoot root, std::wstring_view path, std::wstring_view name, const RegistryValue& value);
  std::optional<RegistryValue> value(RegistryRoot root, std::wstring_view path, std::wstring_view name) const;
  std::vector<std::wstring> subkeyNames(RegistryRoot root, std::wstring_view path) const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace platform
