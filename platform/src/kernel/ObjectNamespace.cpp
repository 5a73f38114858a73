/*
 * Finds or makes kernel objects by name. openOrCreate() checks the name, strips a session prefix,
 * looks for a live object and otherwise calls the caller's factory. The map holds weak references,
 * so a name falls free with its object. Once attach() has set a folder, the factory also gets a
 * lock file path for sharing with other processes.
 */
#include "platform/ObjectNamespace.h"

#include <cstdint>
#include <cstdio>

#include "win/Errors.h"

namespace platform {
namespace {

// Both prefixes are dropped, so Global\X, Local\X and X name the same object.
constexpr std::wstring_view kSessionPrefixes[] = {L"Global\\", L"Local\\"};
constexpr std::size_t kMaxPlainFileName = 160;

// A file name that no other object name gives: plain characters stay, the
// rest become %XXXX (^XXXXXXXX beyond 16 bits). Names too long for a file
// keep a readable head and a hash of the whole.
std::string fileNameOf(std::wstring_view key) {
  std::string encoded;
  for (wchar_t c : key) {
    const auto u = static_cast<std::uint32_t>(c);
    if ((u >= L'a' && u <= L'z') || (u >= L'A' && u <= L'Z') || (u >= L'0' && u <= L'9') || u == L'_' || u == L'-') {
      encoded += static_cast<char>(u);
    } else {
      char escape[12];
      // "a b" becomes "a%0020b". The percent sign itself is escaped as %0025, so no plain name can
      // imitate an escape.
      std::snprintf(escape, sizeof escape, u <= 0xFFFF ? "%%%04X" : "^%08X", static_cast<unsigned>(u));
      encoded += escape;
    }
  }
  if (encoded.size() > kMaxPlainFileName) {
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a over the code units
    for (wchar_t c : key) {
      hash ^= static_cast<std::uint32_t>(c);
      hash *= 0x100000001b3ull;
    }
    char buffer[20];
    std::snprintf(buffer, sizeof buffer, "~%016llx", static_cast<unsigned long long>(hash));
    const std::string tail = buffer;
    // The tail is 17 characters, "~" and 16 hex digits, so 143 of the head remain. No encoded name
    // contains "~", so a cut name cannot equal a short one.
    encoded.resize(kMaxPlainFileName - tail.size());
    encoded += tail;
  }
  return "object-" + encoded + ".lock";
}

}  // namespace

void ObjectNamespace::reset(const OsProfile&) {
  std::lock_guard lock(m_mutex);
  // Live objects survive this but can no longer be found by name.
  m_objects.clear();
  m_folder.reset();
}

bool ObjectNamespace::attach(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder / "objects", ec);
  // This test decides, not the error of the creation. On failure the earlier folder stays in use.
  if (!std::filesystem::is_directory(folder / "objects", ec)) return false;
  std::lock_guard lock(m_mutex);
  m_folder = folder;
  return true;
}

std::shared_ptr<KernelObject> ObjectNamespace::openOrCreate(std::wstring_view name, const Factory& make,
                                                            bool& existed) {
  existed = false;
  // Measured with the prefix still on.
  if (name.size() > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  std::wstring_view key = name;
  for (std::wstring_view prefix : kSessionPrefixes)
    if (key.starts_with(prefix)) {
      key.remove_prefix(prefix.size());
      // One prefix at most: Global\Local\X leaves Local\X, which the backslash test then refuses.
      break;
    }
  if (key.empty() || key.find(L'\\') != std::wstring_view::npos) {
    SetLastError(key.empty() ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND);
    return nullptr;
  }

  std::lock_guard lock(m_mutex);
  if (auto it = m_objects.find(key); it != m_objects.end()) {
    if (auto live = it->second.lock()) {
      existed = true;
      return live;
    }
  }
  ObjectName objectName{std::wstring(key), std::nullopt};
  if (m_folder) objectName.sharedFile = *m_folder / "objects" / fileNameOf(key);
  // Runs under m_mutex, so two callers cannot both make one name. The mutex factory takes the
  // dispatcher's lock here; code that holds that lock must not call in. The factory sets existed
  // when another process has the object, and sets the error when it returns null.
  auto object = make(objectName, existed);
  if (!object) return nullptr;
  // Dead entries are swept only when a new object is added, which keeps the map from growing with
  // names no longer used.
  std::erase_if(m_objects, [](const auto& entry) { return entry.second.expired(); });
  m_objects[objectName.key] = object;
  return object;
}

}  // namespace platform
