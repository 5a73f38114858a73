/*
 * Holds registry keys as a tree in which each key owns its subkeys, and walks it by path. A path
 * string is first cut up by splitRegistryPath(), which also enforces the limits, and
 * RegistryHives::find() then descends one part at a time. Subkeys are looked up in a map by folded
 * name, while values are searched one by one in a list.
 */
#include "registry/RegistryTree.h"

#include <algorithm>

#include "platform/CaseFold.h"

namespace platform {

namespace {

// A template lets both find() overloads share the walk. With no parts it returns the starting key,
// the root.
template <class Key>
Key* descend(Key* key, const std::vector<std::wstring>& parts) {
  for (const auto& part : parts) {
    key = key->subkey(part);
    if (!key) return nullptr;
  }
  return key;
}

}  // namespace

RegistryKey* RegistryKey::subkey(std::wstring_view name) {
  auto it = m_subkeys.find(foldCase(name));
  return it == m_subkeys.end() ? nullptr : it->second.get();
}

const RegistryKey* RegistryKey::subkey(std::wstring_view name) const {
  auto it = m_subkeys.find(foldCase(name));
  return it == m_subkeys.end() ? nullptr : it->second.get();
}

RegistryKey& RegistryKey::addSubkey(std::wstring_view name, bool* created) {
  // The map key is folded but the first spelling is kept: adding "SOFTWARE" after "Software"
  // returns the existing key, still named "Software". A new entry starts as a null pointer and is
  // filled on the next line.
  auto [it, inserted] = m_subkeys.try_emplace(foldCase(name));
  if (inserted) it->second = std::make_unique<RegistryKey>(std::wstring(name));
  if (created) *created = inserted;
  return *it->second;
}

// Erasing the entry destroys the whole subtree, so pointers into it become invalid.
bool RegistryKey::removeSubkey(std::wstring_view name) { return m_subkeys.erase(foldCase(name)) > 0; }

const RegistryKey* RegistryKey::subkeyAt(std::size_t index) const {
  if (index >= m_subkeys.size()) return nullptr;
  // Steps through the map from its start, and adding or removing a subkey can shift the indexes.
  return std::next(m_subkeys.begin(), static_cast<std::ptrdiff_t>(index))->second.get();
}

const RegistryValue* RegistryKey::value(std::wstring_view name) const {
  for (const auto& [n, v] : m_values)
    if (equalsIgnoreCase(n, name)) return &v;
  return nullptr;
}

void RegistryKey::setValue(std::wstring_view name, RegistryValue value) {
  for (auto& [n, v] : m_values) {
    if (equalsIgnoreCase(n, name)) {
      // Replacing in place keeps the value's position and the original spelling of its name.
      v = std::move(value);
      return;
    }
  }
  m_values.emplace_back(std::wstring(name), std::move(value));
}

bool RegistryKey::removeValue(std::wstring_view name) {
  auto it = std::find_if(m_values.begin(), m_values.end(), [&](const auto& nv) { return equalsIgnoreCase(nv.first, name); });
  if (it == m_values.end()) return false;
  m_values.erase(it);
  return true;
}

RegistryKey* RegistryHives::find(RegistryRoot r, const std::vector<std::wstring>& parts) {
  return descend(&root(r), parts);
}

const RegistryKey* RegistryHives::find(RegistryRoot r, const std::vector<std::wstring>& parts) const {
  return descend(&root(r), parts);
}

std::optional<std::vector<std::wstring>> splitRegistryPath(std::wstring_view path) {
  if (path.size() > kRegistryMaxPathChars) return std::nullopt;
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring_view::npos) end = path.size();
    const auto part = path.substr(start, end - start);
    if (part.size() > kRegistryMaxKeyNameChars || part.find(L'\0') != std::wstring_view::npos) return std::nullopt;
    // Empty parts are dropped, so "A\\B\" gives "A" and "B", and they don't count towards the
    // depth.
    if (!part.empty()) {
      if (parts.size() == kRegistryMaxDepth) return std::nullopt;
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

bool isValidValueName(std::wstring_view name) {
  return name.size() <= kRegistryMaxValueNameChars && name.find(L'\0') == std::wstring_view::npos;
}

}  // namespace platform
