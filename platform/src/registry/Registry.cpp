/*
 * Implements a registry held as a tree in memory and, when attached to a folder, kept in step with
 * a file that several processes share. Public methods split and check the path first, then pass a
 * function to State::read() or State::change(). Both hold the mutex and reload the file if its
 * stamp differs; change() also holds the folder's lock file from the reload to the write, so that
 * no other process's change is lost. Files are replaced by rename, which lets readers do without
 * the folder lock.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "registry/RegistryFile.h"
#include "registry/RegistryTree.h"
#include "win/Errors.h"

namespace platform {
namespace {

constexpr const char* kRegistryFileName = "registry.txt";
constexpr const char* kLockFileName = "registry.lock";

// One version of the registry file: every write renames a new file into
// place, which gives it a new inode and new times.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  explicit FileStamp(const struct stat& st)
      : device(st.st_dev), inode(st.st_ino), size(st.st_size), modified(st.st_mtim), changed(st.st_ctim) {}
  // Both times are compared down to the nanosecond, as two writes may fall within one second and
  // leave the size unchanged.
  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

std::optional<FileStamp> stampOf(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return FileStamp(st);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// The folder's lock file, held exclusively while it lives; it serialises the
// read-change-write of every process that shares the folder.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& file)
      : m_fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (m_fd.get() >= 0)
      while (::flock(m_fd.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
  }

 private:
  FileDescriptor m_fd;
};

// Reads the whole file (at most kRegistryMaxFileBytes) and the stamp of what was read.
bool readFile(const std::filesystem::path& file, std::string& text, std::optional<FileStamp>& stamp) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // fstat looks at the opened file, not the path, so the stamp fits the bytes read even if another
  // process renames a new file into place meanwhile.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Set before the size check, so a caller learns the stamp of a file that is too large as well.
  stamp.emplace(st);
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kRegistryMaxFileBytes) return false;
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // A file that ended before its stated size leaves only the bytes that were read.
  text.resize(done);
  return true;
}

// Writes a temporary file beside the target and renames it over the target, so a reader opens
// either the old version or the new one, never a part. The process id in the name, as in
// "registry.txt.1234.tmp", keeps processes apart. The temporary file is removed when writing or
// renaming fails.
bool writeFile(const std::filesystem::path& file, const std::string& text) {
  const std::filesystem::path temp = file.string() + "." + std::to_string(::getpid()) + ".tmp";
  {
    FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::unlink(temp.c_str());
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Walks down from the root and adds the levels that are missing. The path must be valid, since the
// result of the split is used unchecked; callers here pass fixed paths.
RegistryKey& ensureKey(RegistryHives& hives, RegistryRoot root, std::wstring_view path) {
  RegistryKey* key = &hives.root(root);
  const auto parts = splitRegistryPath(path);
  for (const auto& part : *parts) key = &key->addSubkey(part);
  return *key;
}

// Builds the starting tree from the profile. Major version 5 and minor version 1 give the string
// "5.1"; the service pack value is left out when the profile has none or is of another platform.
RegistryHives systemHives(const OsProfile& profile) {
  RegistryHives hives;
  auto& version = ensureKey(hives, RegistryRoot::LocalMachine, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  constexpr DWORD kPlatformNt = 2;
  if (profile.platformId == kPlatformNt && !profile.csdVersion.empty())
    version.setValue(L"CSDVersion", RegistryValue::string(profile.csdVersion));
  version.setValue(L"CurrentVersion", RegistryValue::string(std::to_wstring(profile.majorVersion) + L"." +
                                                            std::to_wstring(profile.minorVersion)));
  version.setValue(L"CurrentBuildNumber", RegistryValue::string(std::to_wstring(profile.buildNumber)));
  ensureKey(hives, RegistryRoot::LocalMachine, L"SYSTEM\\MountedDevices");
  ensureKey(hives, RegistryRoot::LocalMachine, L"SYSTEM\\CurrentControlSet\\Enum");
  ensureKey(hives, RegistryRoot::CurrentUser, L"Software");
  return hives;
}

// Splits off the last component: "Software\App\Run" gives the parent {"Software", "App"} and the
// name "Run". An invalid path gives no list. The root itself gives an empty list and leaves `name`
// as it was, so callers pass an empty name and test it to recognise the root.
std::optional<std::vector<std::wstring>> parentAndName(std::wstring_view path, std::wstring& name) {
  auto parts = splitRegistryPath(path);
  if (!parts || parts->empty()) return parts;
  name = std::move(parts->back());
  parts->pop_back();
  return parts;
}

}  // namespace

// ---------------------------------------------------------------------------

struct Registry::State {
  // Mutex, tree and stamp are mutable because even a const read may have to reload the file.
  mutable std::mutex mutex;
  mutable RegistryHives hives;
  // Empty while the registry lives in memory only; file() and write() need it set.
  std::optional<std::filesystem::path> folder;
  // The version of the file that `hives` was last read from or written to.
  mutable std::optional<FileStamp> stamp;

  std::filesystem::path file() const { return *folder / kRegistryFileName; }

  // Lock held. Reloads the file when another process has replaced it; a file
  // that does not parse leaves the tree as it is.
  void refresh() const {
    if (!folder) return;
    const auto now = stampOf(file());
    // An empty stamp never equals a present one, so resetting it forces a reload. A missing file
    // keeps the tree in memory.
    if (!now || now == stamp) return;
    std::string text;
    std::optional<FileStamp> read;
    if (readFile(file(), text, read)) {
      if (auto parsed = parseRegistryFile(text)) hives = std::move(*parsed);
    }
    // Uses the stamp of the file that was read rather than `now`, as the file may have been
    // replaced between the two. It is stored even after a failed parse, so the same bad file is
    // not parsed again on each call.
    stamp = read;
  }

  // Lock held.
  bool write() {
    if (!writeFile(file(), formatRegistryFile(hives))) return false;
    // Remembers the own write, so the next refresh() does not read it back. Callers hold the
    // folder lock, so no other process that takes it can write in between.
    stamp = stampOf(file());
    return true;
  }

  template <class F>
  auto read(F&& f) const {
    std::lock_guard lock(mutex);
    refresh();
    // Runs under the lock. `f` has to copy out what its caller needs, because a later refresh may
    // replace the whole tree and leave pointers into it dangling.
    return f(static_cast<const RegistryHives&>(hives));
  }

  // `f(hives, changed)` returns an error code and sets `changed` when it
  // changed the tree; a change is written through.
  template <class F>
  DWORD change(F&& f) {
    // The mutex is taken before the folder lock, as in attach(); keep this order in both.
    std::lock_guard lock(mutex);
    std::optional<FolderLock> folderLock;
    if (folder) {
      // Locked before the refresh, so that the change is made to the newest version. Locking only
      // for the write would overwrite what another process stored in between.
      folderLock.emplace(*folder / kLockFileName);
      refresh();
    }
    bool changed = false;
    const DWORD error = f(hives, changed);
    // The order of the tests matters: write() runs only after a successful call that changed the
    // tree of an attached registry.
    if (error != ERROR_SUCCESS || !changed || !folder || write()) return error;
    stamp.reset();  // the next call reloads the file, undoing the change
    return ERROR_CANTWRITE;
  }
};

Registry::Registry() : m_state(std::make_unique<State>()) {}
Registry::~Registry() = default;

// Returns to a registry in memory with a fresh tree; a file attached before is left as it is.
void Registry::reset(const OsProfile& profile) {
  std::lock_guard lock(m_state->mutex);
  m_state->hives = systemHives(profile);
  m_state->folder.reset();
  m_state->stamp.reset();
}

// A readable file replaces the tree in memory, and a missing one is created from that tree. A file
// that is there but cannot be read or parsed gives false and changes neither the tree nor the
// file.
bool Registry::attach(const std::filesystem::path& folder) {
  std::lock_guard lock(m_state->mutex);
  FolderLock folderLock(folder / kLockFileName);
  const auto file = folder / kRegistryFileName;
  std::string text;
  std::optional<FileStamp> stamp;
  if (readFile(file, text, stamp)) {
    auto parsed = parseRegistryFile(text);
    if (!parsed) return false;
    m_state->hives = std::move(*parsed);
    m_state->folder = folder;
    m_state->stamp = stamp;
    return true;
  }
  if (stampOf(file)) return false;  // there, but not a readable registry file
  // Set before write(), which takes the file's path from it, and cleared again if writing fails.
  m_state->folder = folder;
  if (m_state->write()) return true;
  m_state->folder.reset();
  return false;
}

// Adds each missing level on the way down. With only "Software" present, "Software\App\Run" adds
// two keys, and `created` reports true if at least one level was new.
DWORD Registry::createKey(RegistryRoot root, std::wstring_view path, bool* created) {
  const auto parts = splitRegistryPath(path);
  if (!parts) return ERROR_INVALID_PARAMETER;
  return m_state->change([&](RegistryHives& hives, bool& changed) {
    RegistryKey* key = &hives.root(root);
    for (const auto& part : *parts) {
      bool added = false;
      key = &key->addSubkey(part, &added);
      changed = changed || added;
    }
    if (created) *created = changed;
    return ERROR_SUCCESS;
  });
}

// An invalid path counts as a key that does not exist.
bool Registry::keyExists(RegistryRoot root, std::wstring_view path) const {
  const auto parts = splitRegistryPath(path);
  return parts && m_state->read([&](const RegistryHives& hives) { return hives.find(root, *parts) != nullptr; });
}

// Removes a single key without subkeys. The root and a key that still has subkeys are refused with
// ERROR_ACCESS_DENIED; deleteTree() takes both.
DWORD Registry::deleteKey(RegistryRoot root, std::wstring_view path) {
  std::wstring name;
  const auto parent = parentAndName(path, name);
  if (!parent) return ERROR_INVALID_PARAMETER;
  if (name.empty()) return ERROR_ACCESS_DENIED;
  return m_state->change([&](RegistryHives& hives, bool& changed) -> DWORD {
    RegistryKey* key = hives.find(root, *parent);
    const RegistryKey* target = key ? key->subkey(name) : nullptr;
    if (!target) return ERROR_FILE_NOT_FOUND;
    if (target->subkeyCount() > 0) return ERROR_ACCESS_DENIED;
    changed = key->removeSubkey(name);
    return ERROR_SUCCESS;
  });
}

// Removes a key with all below it. For the root, which has no parent to remove it from, the key is
// replaced by an empty one, so the root itself remains.
DWORD Registry::deleteTree(RegistryRoot root, std::wstring_view path) {
  std::wstring name;
  const auto parent = parentAndName(path, name);
  if (!parent) return ERROR_INVALID_PARAMETER;
  return m_state->change([&](RegistryHives& hives, bool& changed) -> DWORD {
    if (name.empty()) {
      hives.root(root) = RegistryKey();
      changed = true;
      return ERROR_SUCCESS;
    }
    RegistryKey* key = hives.find(root, *parent);
    if (!key || !key->removeSubkey(name)) return ERROR_FILE_NOT_FOUND;
    changed = true;
    return ERROR_SUCCESS;
  });
}

// ERROR_PATH_NOT_FOUND means that the key is missing, ERROR_NO_MORE_ITEMS that the index is past
// the last subkey. Each call may reload the tree, so an index is not tied to a key across calls.
DWORD Registry::enumKey(RegistryRoot root, std::wstring_view path, DWORD index, std::wstring& name) const {
  const auto parts = splitRegistryPath(path);
  if (!parts) return ERROR_INVALID_PARAMETER;
  return m_state->read([&](const RegistryHives& hives) -> DWORD {
    const RegistryKey* key = hives.find(root, *parts);
    if (!key) return ERROR_PATH_NOT_FOUND;
    const RegistryKey* sub = key->subkeyAt(index);
    if (!sub) return ERROR_NO_MORE_ITEMS;
    name = sub->name();
    return ERROR_SUCCESS;
  });
}

DWORD Registry::queryInfo(RegistryRoot root, std::wstring_view path, RegistryKeyInfo& info) const {
  const auto parts = splitRegistryPath(path);
  if (!parts) return ERROR_INVALID_PARAMETER;
  return m_state->read([&](const RegistryHives& hives) -> DWORD {
    const RegistryKey* key = hives.find(root, *parts);
    if (!key) return ERROR_PATH_NOT_FOUND;
    // Cleared first, because the counts and maxima below build on what is there.
    info = {};
    key->forEachSubkey([&](const RegistryKey& sub) {
      ++info.subkeys;
      // Lengths are in characters without a terminator: subkeys "Run" and "Setup" give a count of
      // 2 and a maximum of 5.
      info.maxSubkeyNameChars = std::max<DWORD>(info.maxSubkeyNameChars, static_cast<DWORD>(sub.name().size()));
    });
    for (const auto& [name, value] : key->values()) {
      ++info.values;
      info.maxValueNameChars = std::max<DWORD>(info.maxValueNameChars, static_cast<DWORD>(name.size()));
      info.maxValueBytes = std::max<DWORD>(info.maxValueBytes, static_cast<DWORD>(value.data.size()));
    }
    return ERROR_SUCCESS;
  });
}

namespace {

// Sets `changed` only when the value is new or differs in content, so storing the same value again
// does not rewrite the file.
DWORD storeValue(RegistryKey& key, std::wstring_view name, const RegistryValue& value, bool& changed) {
  const RegistryValue* old = key.value(name);
  changed = !old || *old != value;
  if (changed) key.setValue(name, value);
  return ERROR_SUCCESS;
}

// Checked before change() is entered, so a refused name or size costs no lock and no reload.
bool isStorable(std::wstring_view name, const RegistryValue& value) {
  return isValidValueName(name) && value.data.size() <= kRegistryMaxValueBytes;
}

}  // namespace

// Stores a value in an existing key; unlike put(), it does not create the key.
DWORD Registry::setValue(RegistryRoot root, std::wstring_view path, std::wstring_view name,
                         const RegistryValue& value) {
  const auto parts = splitRegistryPath(path);
  if (!parts || !isStorable(name, value)) return ERROR_INVALID_PARAMETER;
  return m_state->change([&](RegistryHives& hives, bool& changed) -> DWORD {
    RegistryKey* key = hives.find(root, *parts);
    return key ? storeValue(*key, name, value, changed) : ERROR_PATH_NOT_FOUND;
  });
}

DWORD Registry::put(RegistryRoot root, std::wstring_view path, std::wstring_view name, const RegistryValue& value) {
  const auto parts = splitRegistryPath(path);
  if (!parts || !isStorable(name, value)) return ERROR_INVALID_PARAMETER;
  return m_state->change([&](RegistryHives& hives, bool& changed) -> DWORD {
    RegistryKey* key = &hives.root(root);
    bool added = false;
    for (const auto& part : *parts) {
      bool created = false;
      key = &key->addSubkey(part, &created);
      added = added || created;
    }
    // storeValue() assigns `changed` instead of adding to it, so the creation of keys is tracked
    // in `added` and joined in afterwards.
    storeValue(*key, name, value, changed);
    changed = changed || added;
    return ERROR_SUCCESS;
  });
}

// Tells a missing key (ERROR_PATH_NOT_FOUND) from a missing value (ERROR_FILE_NOT_FOUND). `value`
// is written only on success.
DWORD Registry::queryValue(RegistryRoot root, std::wstring_view path, std::wstring_view name,
                           RegistryValue& value) const {
  const auto parts = splitRegistryPath(path);
  if (!parts) return ERROR_INVALID_PARAMETER;
  return m_state->read([&](const RegistryHives& hives) -> DWORD {
    const RegistryKey* key = hives.find(root, *parts);
    if (!key) return ERROR_PATH_NOT_FOUND;
    const RegistryValue* found = key->value(name);
    if (!found) return ERROR_FILE_NOT_FOUND;
    value = *found;
    return ERROR_SUCCESS;
  });
}

DWORD Registry::enumValue(RegistryRoot root, std::wstring_view path, DWORD index, std::wstring& name,
                          RegistryValue& value) const {
  const auto parts = splitRegistryPath(path);
  if (!parts) return ERROR_INVALID_PARAMETER;
  return m_state->read([&](const RegistryHives& hives) -> DWORD {
    const RegistryKey* key = hives.find(root, *parts);
    if (!key) return ERROR_PATH_NOT_FOUND;
    // Guards the indexing below: with three values, index 2 is the last one accepted.
    if (index >= key->values().size()) return ERROR_NO_MORE_ITEMS;
    name = key->values()[index].first;
    value = key->values()[index].second;
    return ERROR_SUCCESS;
  });
}

DWORD Registry::deleteValue(RegistryRoot root, std::wstring_view path, std::wstring_view name) {
  const auto parts = splitRegistryPath(path);
  if (!parts) return ERROR_INVALID_PARAMETER;
  return m_state->change([&](RegistryHives& hives, bool& changed) -> DWORD {
    RegistryKey* key = hives.find(root, *parts);
    if (!key) return ERROR_PATH_NOT_FOUND;
    // Serves both as the sign that the file must be written and as the test of whether the value
    // existed.
    changed = key->removeValue(name);
    return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

// Gives no value for every failure alike; use queryValue() where the reason matters.
std::optional<RegistryValue> Registry::value(RegistryRoot root, std::wstring_view path,
                                             std::wstring_view name) const {
  RegistryValue v;
  if (queryValue(root, path, name, v) != ERROR_SUCCESS) return std::nullopt;
  return v;
}

std::vector<std::wstring> Registry::subkeyNames(RegistryRoot root, std::wstring_view path) const {
  std::vector<std::wstring> names;
  std::wstring name;
  // Stops at the first error, so a missing key or an invalid path gives an empty list. The lock is
  // taken anew for each index, not held for the whole walk.
  for (DWORD i = 0; enumKey(root, path, i, name) == ERROR_SUCCESS; ++i) names.push_back(name);
  return names;
}

// ---------------------------------------------------------------------------

RegistryValue RegistryValue::string(std::wstring_view text, DWORD type) {
  // One character more than the text is allocated and zeroed, so the copy leaves a terminator:
  // "5.1" takes four characters.
  RegistryValue v{type, std::vector<BYTE>((text.size() + 1) * sizeof(WCHAR), 0)};
  std::memcpy(v.data.data(), text.data(), text.size() * sizeof(WCHAR));
  return v;
}

RegistryValue RegistryValue::dword(DWORD value) {
  RegistryValue v{REG_DWORD, std::vector<BYTE>(sizeof value)};
  // Stores the bytes in the machine's own order.
  std::memcpy(v.data.data(), &value, sizeof value);
  return v;
}

RegistryValue RegistryValue::binary(std::span<const BYTE> bytes, DWORD type) {
  return RegistryValue{type, std::vector<BYTE>(bytes.begin(), bytes.end())};
}

std::wstring RegistryValue::text() const {
  // Bytes left over after the last whole character are dropped, and the text is cut at the first
  // null: the characters a, b, null, c give "ab". Data without a terminator is taken whole.
  std::wstring out(data.size() / sizeof(WCHAR), L'\0');
  std::memcpy(out.data(), data.data(), out.size() * sizeof(WCHAR));
  if (const auto end = out.find(L'\0'); end != std::wstring::npos) out.resize(end);
  return out;
}

}  // namespace platform
