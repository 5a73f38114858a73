/*
 * Copies files and folders from volumes without a host path into a temporary host folder and
 * carries later changes back. stage() finds a path inside an earlier copy or makes a new one
 * through copyOut(), which records inode, size and change time as it goes. writeBack() compares
 * the host copies with these records, first removing what is gone, then making or copying in what
 * is new or different. The volume is reached through Windows calls and the host through POSIX and
 * std::filesystem ones. The destructor deletes the copies, so writeBack() has to run before it.
 */
#include "process/ProcessStaging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/CaseFold.h"
#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "platform/Utf.h"
#include "win/Errors.h"
#include "win/Files.h"
#include "win/Handles.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxEntries = 65536;
constexpr DWORD kBlock = 1024 * 1024;

// Turns an errno value into a Windows error code; values without a case of their own become
// ERROR_WRITE_FAULT, whether they came from reading or writing.
DWORD hostError(int error) {
  switch (error) {
    case ENOSPC:
      return ERROR_DISK_FULL;
    case ENOENT:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_WRITE_FAULT;
  }
}

// The Windows path of an entry under a staged path.
std::wstring windowsPathOf(const std::wstring& root, const fs::path& relative) {
  // A bare drive needs its backslash to name the root folder: "E:" with an empty relative path
  // gives "E:\", with "a/b" it gives "E:\a\b", and "E:\data" with an empty one stays as it is.
  if (relative.empty()) return root.size() == 2 ? root + L"\\" : root;
  std::wstring tail = fromUtf8(relative.string());
  std::replace(tail.begin(), tail.end(), L'/', L'\\');
  return root + L"\\" + tail;
}

// The host path of an entry under a staged path ("" for itself: a file's
// path takes no trailing slash).
fs::path hostPathOf(const fs::path& root, const fs::path& relative) {
  return relative.empty() ? root : root / relative;
}

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : m_handle(handle) {}
  ~FileHandle() {
    if (valid()) CloseHandle(m_handle);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

class HostFile {
 public:
  // Close-on-exec keeps the descriptor out of programs started meanwhile. The mode counts only
  // when the flags create the file, and gives it no execute permission.
  HostFile(const fs::path& path, int flags) : m_fd(::open(path.c_str(), flags | O_CLOEXEC, 0600)) {}
  ~HostFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

DWORD copyFileOut(const std::wstring& from, const fs::path& to) {
  FileHandle source(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!source.valid()) return GetLastError();
  HostFile target(to, O_WRONLY | O_CREAT | O_TRUNC);
  if (target.fd() < 0) return hostError(errno);
  std::vector<char> block(kBlock);
  for (;;) {
    DWORD got = 0;
    // The error is read before the destructors close the file and the handle, so closing cannot
    // replace it.
    if (!ReadFile(source.get(), block.data(), kBlock, &got, nullptr)) return GetLastError();
    if (got == 0) return ERROR_SUCCESS;
    // write() may take less than it was given: with 1000 bytes read and 400 written, the next
    // round offers the remaining 600.
    for (DWORD done = 0; done < got;) {
      const ssize_t written = ::write(target.fd(), block.data() + done, got - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return hostError(errno);
      done += static_cast<DWORD>(written);
    }
  }
}

DWORD copyFileIn(const fs::path& from, const std::wstring& to) {
  // The host copy is opened first, so that one that cannot be opened leaves the volume's file as
  // it was; CREATE_ALWAYS below empties it.
  HostFile source(from, O_RDONLY);
  if (source.fd() < 0) return hostError(errno);
  const DWORD attributes = GetFileAttributesW(to.c_str());
  // CREATE_ALWAYS is refused on a read-only file, so the attribute has to go first.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(to.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  FileHandle target(CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!target.valid()) return GetLastError();
  std::vector<char> block(kBlock);
  for (;;) {
    const ssize_t got = ::read(source.fd(), block.data(), kBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return hostError(errno);
    if (got == 0) return ERROR_SUCCESS;
    DWORD written = 0;
    if (!WriteFile(target.get(), block.data(), static_cast<DWORD>(got), &written, nullptr)) return GetLastError();
    if (written != static_cast<DWORD>(got)) return ERROR_DISK_FULL;
  }
}

// Clears the attributes because a read-only entry cannot be deleted; only the removal's own result
// is reported. RemoveDirectoryW takes an empty folder only, so callers remove the contents first.
DWORD removeEntry(const std::wstring& path, bool folder) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  const BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  return removed ? ERROR_SUCCESS : GetLastError();
}

}  // namespace

ProcessStaging::~ProcessStaging() {
  if (!m_folder) return;
  // The error code form keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(*m_folder, ignored);
}

bool ProcessStaging::onSimulatedVolume(const std::wstring& windowsPath) {
  const auto& files = Machine::instance().files();
  ResolvedPath resolved;
  return files.resolve(windowsPath, resolved) == ERROR_SUCCESS && resolved.kind == ResolvedPath::Kind::File &&
         !files.hostPath(windowsPath);
}

DWORD ProcessStaging::makeFolder() {
  // Both kinds of staging call this, and later calls keep the first folder.
  if (m_folder) return ERROR_SUCCESS;
  std::error_code ec;
  std::string pattern = (fs::temp_directory_path(ec) / "qb-staging-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name
  // afterwards.
  if (!::mkdtemp(pattern.data())) return hostError(errno);
  m_folder = pattern;
  return ERROR_SUCCESS;
}

// Keeps the image's own file name, as in "image/tool.exe" for "E:\bin\tool.exe". The "image"
// folder cannot clash with those of stage(), which are named by numbers.
DWORD ProcessStaging::stageImage(const std::wstring& windowsPath, fs::path& host) {
  if (const DWORD error = makeFolder()) return error;
  const auto slash = windowsPath.find_last_of(L'\\');
  host = *m_folder / "image" / toUtf8(windowsPath.substr(slash == std::wstring::npos ? 0 : slash + 1));
  std::error_code ec;
  // create_directories also returns false when the folder is there already; only a set `ec` means
  // failure.
  if (!fs::create_directories(host.parent_path(), ec) && ec) return hostError(ec.value());
  if (const DWORD error = copyFileOut(windowsPath, host)) return error;
  // The copy was created without execute permission and could not be started without this.
  return ::chmod(host.c_str(), 0700) == 0 ? ERROR_SUCCESS : hostError(errno);
}

DWORD ProcessStaging::stage(const std::wstring& windowsPath, fs::path& host) {
  std::wstring full;
  if (const DWORD error = Machine::instance().files().fullPath(windowsPath, full)) return error;
  while (full.size() > 2 && full.back() == L'\\') full.pop_back();
  for (const auto& staged : m_staged) {
    const std::wstring& root = staged.windowsPath;
    // Compares the start of the path without regard to case, then requires the match to end at a
    // whole component: with "E:\data" staged, "E:\DATA\x" is inside it, but "E:\data2" is not, as
    // its next character is no backslash.
    if (full.size() < root.size() || !equalsIgnoreCase(std::wstring_view(full).substr(0, root.size()), root)) continue;
    if (full.size() == root.size()) {
      host = staged.host;
      return ERROR_SUCCESS;
    }
    if (full[root.size()] != L'\\') continue;
    std::wstring tail = full.substr(root.size() + 1);
    std::replace(tail.begin(), tail.end(), L'\\', L'/');
    host = staged.host / toUtf8(tail);
    return ERROR_SUCCESS;
  }
  if (const DWORD error = makeFolder()) return error;
  Staged staged;
  staged.windowsPath = full;
  const auto slash = full.find_last_of(L'\\');
  // A drive root has no backslash left, so "E:" gives the host name "E", without the colon.
  const std::wstring name = slash == std::wstring::npos ? full.substr(0, 1) : full.substr(slash + 1);
  // The running number gives every staged path a parent folder of its own, so "E:\a\x" and
  // "E:\b\x" can both keep the name "x".
  const fs::path parent = *m_folder / std::to_string(m_staged.size());
  std::error_code ec;
  if (!fs::create_directories(parent, ec) && ec) return hostError(ec.value());
  staged.host = parent / toUtf8(name);
  // A path that does not exist yet gets no records, so whatever the program makes there counts as
  // new in writeBack().
  if (GetFileAttributesW(windowsPathOf(full, {}).c_str()) != INVALID_FILE_ATTRIBUTES)
    if (const DWORD error = copyOut(windowsPathOf(full, {}), staged.host, staged, {})) return error;
  host = staged.host;
  // Added only after the whole copy succeeded; writing back from a partial copy would take entries
  // never copied for removed ones.
  m_staged.push_back(std::move(staged));
  return ERROR_SUCCESS;
}

// Copies one entry and, for a folder, calls itself for its contents. `relative` is the entry's
// path below the staged one and the key of its record.
DWORD ProcessStaging::copyOut(const std::wstring& from, const fs::path& to, Staged& staged, const fs::path& relative) {
  // The limit covers the whole tree of one staged path, with the path itself counted as an entry.
  if (staged.copied.size() >= kMaxEntries) return ERROR_NOT_ENOUGH_MEMORY;
  const DWORD attributes = GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  if (folder) {
    std::error_code ec;
    if (!fs::create_directory(to, ec) && ec) return hostError(ec.value());
  } else if (const DWORD error = copyFileOut(from, to)) {
    return error;
  }
  struct stat made {};
  // The record is taken after the copy is complete and closed, since writing changes size and
  // change time. A folder's times move on as it is filled, but writeBack() looks only at its kind.
  if (::lstat(to.c_str(), &made) != 0) return hostError(errno);
  staged.copied[relative] = {folder, made.st_ino, made.st_ctim, made.st_size};
  if (!folder) return ERROR_SUCCESS;

  const std::wstring pattern = (from.back() == L'\\' ? from : from + L"\\") + L"*";
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_NO_MORE_FILES ? ERROR_SUCCESS
                                                                                           : GetLastError();
  // The names are gathered and the search closed before going deeper, so nested folders do not
  // hold search handles open.
  std::vector<std::wstring> names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (names.size() <= kMaxEntries && FindNextFileW(find, &data));
  FindClose(find);
  for (const auto& name : names) {
    const std::string host = toUtf8(name);
    const std::wstring child = (from.back() == L'\\' ? from : from + L"\\") + name;
    if (const DWORD error = copyOut(child, to / host, staged, relative / host)) return error;
  }
  return ERROR_SUCCESS;
}

DWORD ProcessStaging::writeBack() {
  DWORD first = ERROR_SUCCESS;
  for (const auto& staged : m_staged)
    if (const DWORD error = writeBack(staged); error && !first) first = error;
  return first;
}

// Works in two passes, removals before additions, so that a file replaced by a folder of the same
// name has made way when the folder is created. Errors are noted and the work goes on.
DWORD ProcessStaging::writeBack(const Staged& staged) {
  DWORD first = ERROR_SUCCESS;
  const auto note = [&first](DWORD error) {
    if (error && !first) first = error;
  };
  const auto now = [](const fs::path& host) -> std::optional<struct stat> {
    struct stat entry {};
    if (::lstat(host.c_str(), &entry) != 0) return std::nullopt;
    return entry;
  };
  const bool isRoot = staged.windowsPath.size() == 2;

  // Removed entries (and those that changed from file to folder or back),
  // the deepest first.
  for (auto it = staged.copied.rbegin(); it != staged.copied.rend(); ++it) {
    const auto& [relative, copied] = *it;
    // The root folder of a volume can be neither removed nor created.
    if (relative.empty() && isRoot) continue;
    const auto entry = now(hostPathOf(staged.host, relative));
    // Still there and of the same kind; changed contents are the second pass's concern.
    if (entry && S_ISDIR(entry->st_mode) == copied.folder) continue;
    note(removeEntry(windowsPathOf(staged.windowsPath, relative), copied.folder));
  }

  // Made and changed entries, folders before what they hold.
  const auto update = [&](const fs::path& relative, const struct stat& entry) {
    const std::wstring target = windowsPathOf(staged.windowsPath, relative);
    const auto was = staged.copied.find(relative);
    const bool kept = was != staged.copied.end() && was->second.folder == S_ISDIR(entry.st_mode);
    if (S_ISDIR(entry.st_mode)) {
      if (!kept && !(relative.empty() && isRoot) && !CreateDirectoryW(target.c_str(), nullptr)) note(GetLastError());
      return;
    }
    if (!S_ISREG(entry.st_mode)) return;  // links and devices have no Windows form here
    // Change time is compared as well as size because a program can set the modification time
    // back, but not this one. The inode shows a file replaced by renaming another over it.
    if (kept && was->second.inode == entry.st_ino && was->second.size == entry.st_size &&
        was->second.changed.tv_sec == entry.st_ctim.tv_sec && was->second.changed.tv_nsec == entry.st_ctim.tv_nsec)
      return;
    note(copyFileIn(hostPathOf(staged.host, relative), target));
  };
  const auto root = now(staged.host);
  // The program removed the staged path, which the first pass dealt with, or never made it.
  if (!root) return first;
  update({}, *root);
  if (!S_ISDIR(root->st_mode)) return first;
  std::error_code ec;
  std::size_t seen = 0;
  // The iterator yields a folder before its contents and does not follow links to folders, so a
  // target's parent is handled before the target.
  for (auto it = fs::recursive_directory_iterator(staged.host, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (++seen > kMaxEntries) {
      note(ERROR_NOT_ENOUGH_MEMORY);
      break;
    }
    const auto entry = now(it->path());
    // Gives the same form of key that copyOut() used, so the records can be found.
    if (entry) update(it->path().lexically_relative(staged.host), *entry);
  }
  if (ec) note(hostError(ec.value()));
  return first;
}

}  // namespace platform
