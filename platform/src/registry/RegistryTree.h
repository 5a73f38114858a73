// The registry's in-memory tree, shared by the registry and its file form.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Registry.h"

namespace platform {

// One key: its name as created, subkeys ordered by their names without case,
// values in creation order. Not thread-safe (the registry's lock guards it).
class RegistryKey {
 public:
  explicit RegistryKey(std::wstring name = {}) : m_name(std::move(name)) {}

  const std::wstring& name() const { return m_name; }

  RegistryKey* subkey(std::wstring_view name);
  const RegistryKey* subkey(std::wstring_view name) const;
  // The existing subkey of that name, or a new one.
  RegistryKey& addSubkey(std::wstring_view name, bool* created = nullptr);
  bool removeSubkey(std::wstring_view name);
  std::size_t subkeyCount() const { return m_subkeys.size(); }
  // Null past the last subkey.
  const RegistryKey* subkeyAt(std::size_t index) const;
  template <class F>
  void forEachSubkey(F&& f) const {
    for (const auto& [folded, key] : m_subkeys) f(*key);
  }

  const RegistryValue* value(std::wstring_view name) const;
  void setValue(std::wstring_view name, RegistryValue value);
  bool removeValue(std::wstring_view name);
  const std::vector<std::pair<std::wstring, RegistryValue>>& values() const { return m_values; }

 private:
  std::wstring m_name;
  std::map<std::wstring, std::unique_ptr<RegistryKey>> m_subkeys;  // by folded name
  std::vector<std::pair<std::wstring, RegistryValue>> m_values;
};

struct RegistryHives {
  std::array<RegistryKey, kRegistryRootCount> roots;

  RegistryKey& root(RegistryRoot r) { return roots[static_cast<std::size_t>(r)]; }
  const RegistryKey& root(RegistryRoot r) const { return roots[static_cast<std::size_t>(r)]; }
  // The key at `parts` below the root, or null.
  RegistryKey* find(RegistryRoot r, const std::vector<std::wstring>& parts);
  const RegistryKey* find(RegistryRoot r, const std::vector<std::wstring>& parts) const;
};

// The parts of a key path; nullopt when the path or a part is too long, the
// path too deep or a part holds a NUL.
std::optional<std::vector<std::wstring>> splitRegistryPath(std::wstring_view path);
bool isValidValueName(std::wstring_view name);

}  // namespace platform
