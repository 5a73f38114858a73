/*
 * Serves a Windows-style volume from a folder of the host. The primitives that take a path first
 * turn it into a host path with locate, which matches names without case one component at a time,
 * then make the POSIX call and translate errno into a Win32 error. Windows attributes, which the
 * host has no place for, are kept as decimal text in an extended attribute and fall back to a
 * default when it is absent. Open files are HostFile objects that own a descriptor and do their
 * transfers at explicit offsets, so they share no file position.
 */
#include "platform/HostFolderFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>

#include "platform/CaseFold.h"
#include "platform/Utf.h"
#include "win/Errors.h"
#include "win/Files.h"

namespace platform {
namespace {

constexpr const char* kAttributeName = "user.qb.attributes";
constexpr DWORD kStoredAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// Seconds from 1601 (FILETIME's epoch) to 1970.
constexpr ULONGLONG kEpochDelta = 11644473600ull;

// Anything unlisted becomes ERROR_GEN_FAILURE, so a failed call is never taken for success.
// Callers that need another code for the same errno, such as EEXIST for a directory, handle it
// before coming here.
DWORD errorFromErrno(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBUSY: return ERROR_BUSY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EFBIG: return ERROR_DISK_FULL;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

DWORD lastErrno() { return errorFromErrno(errno); }

// FILETIME counts units of 100 ns from 1601: second 0 of 1970 gives 11644473600 * 10000000 =
// 116444736000000000, and 250 ns add 2. A time before 1970 has a negative tv_sec, but the unsigned
// sum wraps back to the right value for dates from 1601 on.
FILETIME fileTime(const statx_timestamp& t) {
  const ULONGLONG ticks = (static_cast<ULONGLONG>(t.tv_sec) + kEpochDelta) * 10000000ull + t.tv_nsec / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Without AT_SYMLINK_NOFOLLOW this describes the target of a symbolic link, so a link to a file
// appears as that file and a dangling one fails.
bool statHost(const std::filesystem::path& host, struct statx& info) {
  return ::statx(AT_FDCWD, host.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) == 0;
}

// Sockets, pipes and devices are left out; statEntry reports them as not found and listEntries
// skips them.
bool isShown(const struct statx& info) { return S_ISDIR(info.stx_mode) || S_ISREG(info.stx_mode); }

DWORD defaultAttributes(bool directory) { return directory ? 0 : FILE_ATTRIBUTE_ARCHIVE; }

DWORD readAttributes(const std::filesystem::path& host, bool directory) {
  char text[16];
  const ssize_t n = ::getxattr(host.c_str(), kAttributeName, text, sizeof text);
  DWORD value = 0;
  // The test of n comes first, as text + n is no valid range after a failure. A value that is
  // missing, unreadable or longer than the buffer gives the default. The text "34" is 0x22, hidden
  // and archive.
  if (n <= 0 || std::from_chars(text, text + n, value).ec != std::errc()) return defaultAttributes(directory);
  return value & kStoredAttributes;
}

DWORD writeAttributes(const std::filesystem::path& host, bool directory, DWORD attributes) {
  attributes &= kStoredAttributes;
  const std::string text = std::to_string(attributes);
  if (::setxattr(host.c_str(), kAttributeName, text.data(), text.size(), 0) == 0) return ERROR_SUCCESS;
  // On a host without extended attributes the default can still be set, because readAttributes
  // will answer it anyway. A file thus accepts archive alone, while adding hidden fails with
  // ERROR_NOT_SUPPORTED.
  if ((errno == ENOTSUP) && attributes == defaultAttributes(directory)) return ERROR_SUCCESS;
  return lastErrno();
}

// The name of `parent`'s child that Windows calls `name`: the exact name when
// it exists, else the first whose name matches without case.
std::optional<std::string> findChild(const std::filesystem::path& parent, const std::wstring& name) {
  const std::string exact = toUtf8(name);
  struct stat info;
  // lstat finds the exact name without reading the folder, and also when it is a dangling link, so
  // that the name counts as taken.
  if (::lstat((parent / exact).c_str(), &info) == 0) return exact;
  DIR* dir = ::opendir(parent.c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view host(d->d_name);
    if (host == "." || host == "..") continue;
    const std::wstring wide = fromUtf8(host);
    // The same filter as in listEntries: a host name that does not survive the conversion to wide
    // characters and back, or that Windows forbids, cannot be reached through a case-insensitive
    // match.
    if (toUtf8(wide) != host || !isValidFileName(wide) || !equalsIgnoreCase(wide, name)) continue;
    found.emplace(host);
    break;
  }
  ::closedir(dir);
  return found;
}

FileEntry entryOf(std::wstring name, const std::filesystem::path& host, const struct statx& info) {
  FileEntry entry;
  entry.name = std::move(name);
  const bool directory = S_ISDIR(info.stx_mode);
  entry.attributes = readAttributes(host, directory) | (directory ? FILE_ATTRIBUTE_DIRECTORY : 0);
  entry.size = directory ? 0 : info.stx_size;
  entry.lastWriteTime = fileTime(info.stx_mtime);
  entry.lastAccessTime = fileTime(info.stx_atime);
  // Not every host file system records a birth time; stx_mask tells whether the field was filled
  // in.
  entry.creationTime = (info.stx_mask & STATX_BTIME) ? fileTime(info.stx_btime) : entry.lastWriteTime;
  return entry;
}

// An open host file.
class HostFile final : public FileObject {
 public:
  // Takes over fd, which the destructor closes.
  HostFile(DWORD access, int fd) : FileObject(access), m_fd(fd) {}
  ~HostFile() override { ::close(m_fd); }

  int descriptor() const { return m_fd; }

 protected:
  // Repeats short reads until `length` bytes are in or the file ends. The end is no error: success
  // with `done` below `length` tells the caller. For 100 bytes asked at offset 50 of a 120-byte
  // file, `done` goes from 0 to 70 and the next pread returns 0.
  DWORD readAt(ULONGLONG offset, void* buffer, DWORD length, DWORD& done) override {
    auto* out = static_cast<char*>(buffer);
    while (done < length) {
      if (offset + done > kMaxOffset) break;
      const ssize_t n = ::pread(m_fd, out + done, length - done, static_cast<off_t>(offset + done));
      // A signal interrupted the call before it moved any data, so it is repeated from the same
      // place.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return lastErrno();
      if (n == 0) break;
      done += static_cast<DWORD>(n);
    }
    return ERROR_SUCCESS;
  }

  DWORD writeAt(ULONGLONG offset, const void* buffer, DWORD length, DWORD& done) override {
    const auto* in = static_cast<const char*>(buffer);
    while (done < length) {
      // An offset beyond off_t would turn negative in the cast. Reading treats it as the end of
      // the file, writing as a full disk.
      if (offset + done > kMaxOffset) return ERROR_DISK_FULL;
      const ssize_t n = ::pwrite(m_fd, in + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return lastErrno();
      done += static_cast<DWORD>(n);
    }
    return ERROR_SUCCESS;
  }

  DWORD querySize(ULONGLONG& bytes) override {
    struct stat info;
    if (::fstat(m_fd, &info) != 0) return lastErrno();
    bytes = static_cast<ULONGLONG>(info.st_size);
    return ERROR_SUCCESS;
  }

  DWORD resize(ULONGLONG bytes) override {
    if (bytes > kMaxOffset) return ERROR_DISK_FULL;
    return ::ftruncate(m_fd, static_cast<off_t>(bytes)) == 0 ? ERROR_SUCCESS : lastErrno();
  }

  DWORD flushData() override { return ::fdatasync(m_fd) == 0 ? ERROR_SUCCESS : lastErrno(); }

 private:
  static constexpr ULONGLONG kMaxOffset = static_cast<ULONGLONG>(std::numeric_limits<off_t>::max());
  const int m_fd;
};

}  // namespace

HostFolderFileSystem::HostFolderFileSystem(std::filesystem::path root) : m_root(std::move(root)) {}

// Builds the host path in `host` component by component. ERROR_FILE_NOT_FOUND means that only the
// last one is missing, and `host` then holds the path it would have, which the create methods use.
// ERROR_PATH_NOT_FOUND means that an earlier one is missing or is not a directory, and `host`
// stops there. The empty path is the root and succeeds without a host call.
DWORD HostFolderFileSystem::locate(const VolumePath& path, std::filesystem::path& host) const {
  host = m_root;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) {
      struct stat info;
      if (::stat(host.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return ERROR_PATH_NOT_FOUND;
    }
    const auto child = findChild(host, path[i]);
    if (!child) {
      host /= toUtf8(path[i]);
      return i + 1 == path.size() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    host /= *child;
  }
  return ERROR_SUCCESS;
}

// Returns a new descriptor that the caller must close, or -1 when the object is no HostFile, as
// with an opened directory, or the duplication fails.
int HostFolderFileSystem::duplicateDescriptor(const FileObject& file) {
  const auto* host = dynamic_cast<const HostFile*>(&file);
  return host ? ::fcntl(host->descriptor(), F_DUPFD_CLOEXEC, 0) : -1;
}

std::filesystem::path HostFolderFileSystem::hostPath(const VolumePath& path) const {
  std::filesystem::path host;
  if (locate(path, host) == ERROR_PATH_NOT_FOUND) {
    // Keep what exists in its stored case and the rest as given.
    for (std::size_t n = path.size(); n-- > 0;) {
      VolumePath head(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n));
      // Tries ever shorter heads; the empty one succeeds, so the loop finds a base. For a\b\c
      // where only A exists, a\b fails, a gives root/A, and b and c are appended as given.
      if (locate(head, host) != ERROR_SUCCESS) continue;
      for (std::size_t i = n; i < path.size(); ++i) host /= toUtf8(path[i]);
      break;
    }
  }
  return host;
}

DWORD HostFolderFileSystem::statEntry(const VolumePath& path, FileEntry& entry) {
  std::filesystem::path host;
  if (const DWORD error = locate(path, host)) return error;
  struct statx info;
  if (!statHost(host, info) || !isShown(info)) return ERROR_FILE_NOT_FOUND;
  // The name comes from the host path, so it has the stored case rather than the caller's. The
  // root has no name of its own.
  entry = entryOf(path.empty() ? std::wstring() : fromUtf8(host.filename().native()), host, info);
  return ERROR_SUCCESS;
}

DWORD HostFolderFileSystem::listEntries(const VolumePath& folder, std::vector<FileEntry>& entries) {
  std::filesystem::path host;
  if (const DWORD error = locate(folder, host)) return error;
  DIR* dir = ::opendir(host.c_str());
  if (!dir) return lastErrno();
  entries.clear();
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    std::wstring wide = fromUtf8(name);
    // Names that Windows could not express are left out, since a caller could not open them by
    // what it was shown.
    if (toUtf8(wide) != name || !isValidFileName(wide)) continue;
    const auto child = host / std::string(name);
    struct statx info;
    // The entry may have vanished since readdir returned it, so a failed lookup skips it rather
    // than failing the list.
    if (!statHost(child, info) || !isShown(info)) continue;
    entries.push_back(entryOf(std::move(wide), child, info));
  }
  ::closedir(dir);
  return ERROR_SUCCESS;
}

DWORD HostFolderFileSystem::openFileEntry(const VolumePath& path, DWORD access, bool truncate,
                                          std::shared_ptr<FileObject>& file) {
  std::filesystem::path host;
  if (const DWORD error = locate(path, host)) return error;
  int flags = O_CLOEXEC | O_NOCTTY;
  // Truncation needs a writable descriptor even when the caller asked for read access only, as
  // CREATE_ALWAYS may.
  flags |= (truncate || ShareAccess::writesData(access)) ? O_RDWR : O_RDONLY;
  if (truncate) flags |= O_TRUNC;
  const int fd = ::open(host.c_str(), flags);
  if (fd < 0) return lastErrno();
  file = std::make_shared<HostFile>(access, fd);
  return ERROR_SUCCESS;
}

DWORD HostFolderFileSystem::createFileEntry(const VolumePath& path, DWORD access, DWORD attributes,
                                            std::shared_ptr<FileObject>& file) {
  std::filesystem::path host;
  const DWORD found = locate(path, host);
  if (found == ERROR_SUCCESS) return ERROR_FILE_EXISTS;
  if (found != ERROR_FILE_NOT_FOUND) return found;
  // O_EXCL makes the creation fail if another host process made the name after locate looked. The
  // descriptor is writable whatever `access` says; HostFile is given `access` separately.
  const int fd = ::open(host.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return lastErrno();
  // A new file without the extended attribute already reads as the default, so only other values
  // are stored.
  if (attributes != defaultAttributes(false)) {
    // The error is taken before close and unlink can change errno. Removing the file keeps a
    // failed create from leaving one behind.
    if (const DWORD error = writeAttributes(host, false, attributes)) {
      ::close(fd);
      ::unlink(host.c_str());
      return error;
    }
  }
  file = std::make_shared<HostFile>(access, fd);
  return ERROR_SUCCESS;
}

DWORD HostFolderFileSystem::createDirectoryEntry(const VolumePath& path) {
  std::filesystem::path host;
  const DWORD found = locate(path, host);
  if (found == ERROR_SUCCESS) return ERROR_ALREADY_EXISTS;
  if (found != ERROR_FILE_NOT_FOUND) return found;
  if (::mkdir(host.c_str(), 0777) != 0) return errno == EEXIST ? ERROR_ALREADY_EXISTS : lastErrno();
  return ERROR_SUCCESS;
}

DWORD HostFolderFileSystem::removeFileEntry(const VolumePath& path) {
  std::filesystem::path host;
  if (const DWORD error = locate(path, host)) return error;
  return ::unlink(host.c_str()) == 0 ? ERROR_SUCCESS : lastErrno();
}

DWORD HostFolderFileSystem::removeDirectoryEntry(const VolumePath& path) {
  std::filesystem::path host;
  if (const DWORD error = locate(path, host)) return error;
  if (::rmdir(host.c_str()) == 0) return ERROR_SUCCESS;
  // POSIX lets rmdir report a folder with content as EEXIST or ENOTEMPTY. This can happen after
  // listEntries found nothing, when the folder holds only names it leaves out.
  return errno == EEXIST ? ERROR_DIR_NOT_EMPTY : lastErrno();
}

// `to` must not be empty, as its last component is split off; FileSystem::move refuses the root
// before calling.
DWORD HostFolderFileSystem::renameEntry(const VolumePath& from, const VolumePath& to) {
  std::filesystem::path source, existing, parent;
  if (const DWORD error = locate(from, source)) return error;
  const VolumePath toParent(to.begin(), to.end() - 1);
  if (const DWORD error = locate(toParent, parent)) return error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error;
  // The new name takes the caller's case, while the parent keeps its stored one.
  const std::filesystem::path target = parent / toUtf8(to.back());
  const DWORD found = locate(to, existing);
  if (found != ERROR_SUCCESS && found != ERROR_FILE_NOT_FOUND) return found;
  // With B.TXT stored and b.txt asked for, a direct rename would leave both files on a
  // case-sensitive host. If `existing` is the source, only the case changes, and if it is the
  // target, one rename replaces it.
  if (found == ERROR_SUCCESS && existing != source && existing != target) {
    // Replace the stored name in its own case, then give it the new case.
    if (::rename(source.c_str(), existing.c_str()) != 0) return lastErrno();
    return ::rename(existing.c_str(), target.c_str()) == 0 ? ERROR_SUCCESS : lastErrno();
  }
  return ::rename(source.c_str(), target.c_str()) == 0 ? ERROR_SUCCESS : lastErrno();
}

DWORD HostFolderFileSystem::setEntryAttributes(const VolumePath& path, DWORD attributes) {
  std::filesystem::path host;
  if (const DWORD error = locate(path, host)) return error;
  struct stat info;
  if (::stat(host.c_str(), &info) != 0) return lastErrno();
  // Whether it is a directory decides which default writeAttributes may accept without storing it.
  return writeAttributes(host, S_ISDIR(info.st_mode), attributes);
}

DWORD HostFolderFileSystem::querySpace(ULONGLONG& availableToCaller, ULONGLONG& total, ULONGLONG& free) {
  struct statvfs info;
  if (::statvfs(m_root.c_str(), &info) != 0) return lastErrno();
  // f_bavail leaves out blocks reserved for privileged users, which f_bfree includes. Counts are
  // in units of f_frsize: 1000 blocks of 4096 give 4096000 bytes. The cast makes the product 64
  // bits wide.
  availableToCaller = static_cast<ULONGLONG>(info.f_bavail) * info.f_frsize;
  total = static_cast<ULONGLONG>(info.f_blocks) * info.f_frsize;
  free = static_cast<ULONGLONG>(info.f_bfree) * info.f_frsize;
  return ERROR_SUCCESS;
}

}  // namespace platform
