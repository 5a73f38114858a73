/*
 * Keeps version resources by file path, with one mutex guarding the map. Storing, removing and
 * finding all pass the path through the same normalisation, so different spellings of a path meet
 * in one entry. A lookup returns a copy, which stays valid when the entry is later replaced or
 * removed.
 */
#include "platform/VersionResources.h"

#include <algorithm>

#include "platform/CaseFold.h"

namespace platform {
namespace {

// Produces a lookup key, not a path to open: "\\?\C:/Dir//a.dll" becomes "C:\DIR\A.DLL".
std::wstring normalisedPath(std::wstring_view path) {
  constexpr std::wstring_view kLiteralPrefix = L"\\\\?\\";
  if (path.substr(0, kLiteralPrefix.size()) == kLiteralPrefix) path.remove_prefix(kLiteralPrefix.size());
  std::wstring out;
  out.reserve(path.size());
  for (wchar_t c : path) {
    if (c == L'/') c = L'\\';
    if (c == L'\\' && !out.empty() && out.back() == L'\\') continue;
    out += foldCase(c);
  }
  return out;
}

}  // namespace

FileVersionResource& FileVersionResource::withString(std::wstring name, std::wstring value, std::wstring block) {
  // Block and name together identify a string, ignoring case. Replacing a value keeps the string's
  // position and its original spelling.
  auto it = std::find_if(strings.begin(), strings.end(), [&](const String& s) {
    return equalsIgnoreCase(s.block, block) && equalsIgnoreCase(s.name, name);
  });
  if (it != strings.end())
    it->value = std::move(value);
  else
    strings.push_back({std::move(block), std::move(name), std::move(value)});
  return *this;
}

void VersionResources::set(std::wstring_view path, FileVersionResource resource) {
  std::lock_guard lock(m_mutex);
  m_resources.insert_or_assign(normalisedPath(path), std::move(resource));
}

bool VersionResources::remove(std::wstring_view path) {
  std::lock_guard lock(m_mutex);
  return m_resources.erase(normalisedPath(path)) > 0;
}

std::optional<FileVersionResource> VersionResources::find(std::wstring_view path) const {
  std::lock_guard lock(m_mutex);
  auto it = m_resources.find(normalisedPath(path));
  if (it == m_resources.end()) return std::nullopt;
  return it->second;
}

void VersionResources::clear() {
  std::lock_guard lock(m_mutex);
  m_resources.clear();
}

}  // namespace platform
