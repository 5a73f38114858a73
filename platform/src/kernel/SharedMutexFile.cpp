/*
 * Carries a mutex between processes with two one-byte locks and a text marker in one file. Each
 * opener keeps a read lock on one byte, which shows others that the mutex exists; the owner keeps
 * a write lock on the other. The locks belong to the open file description, so the kernel drops
 * them when a process dies, while the marker stays and tells the next owner.
 */
#include "kernel/SharedMutexFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "win/Errors.h"

namespace platform {
namespace {

// The locks are advisory and independent of the contents, so the marker text may lie over the same
// bytes.
constexpr off_t kOwnershipByte = 0;
constexpr off_t kOpenByte = 1;
constexpr std::size_t kMarkerSize = 32;
constexpr char kHeld[] = "held";

DWORD errorFromErrno(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    default: return ERROR_GEN_FAILURE;
  }
}

struct flock lockRange(short type, off_t byte) {
  // Zeroed because the F_OFD commands require l_pid to be 0.
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = byte;
  range.l_len = 1;
  return range;
}

}  // namespace

std::unique_ptr<SharedMutexFile> SharedMutexFile::open(const std::filesystem::path& file, Mode mode,
                                                       bool& openElsewhere) {
  openElsewhere = false;
  const int flags = O_RDWR | O_CLOEXEC | (mode == Mode::CreateOrOpen ? O_CREAT : 0);
  const int fd = ::open(file.c_str(), flags, 0666);
  if (fd < 0) {
    SetLastError(errorFromErrno(errno));
    return nullptr;
  }
  // Owns the descriptor from here on, so each early return closes it.
  std::unique_ptr<SharedMutexFile> shared(new SharedMutexFile(fd));
  // A write lock conflicts with any other opener's read lock, so asking for one reveals them.
  // Nothing is locked by the query.
  struct flock probe = lockRange(F_WRLCK, kOpenByte);
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) {
    SetLastError(errorFromErrno(errno));
    return nullptr;
  }
  // The kernel sets the type to F_UNLCK when nothing conflicts, and otherwise describes the
  // conflicting lock.
  openElsewhere = probe.l_type != F_UNLCK;
  // Files stay on disk after use, so existence is judged by a live opener and not by the file.
  if (mode == Mode::OpenExisting && !openElsewhere) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (!shared->setLock(F_RDLCK, kOpenByte, true)) {
    SetLastError(errorFromErrno(errno));
    return nullptr;
  }
  // A mutex nobody has open starts afresh: a marker left by a process that
  // died is not an abandonment of this new mutex. Only the ownership lock's
  // holder touches the marker.
  if (!openElsewhere && shared->tryLock()) {
    shared->markFree();
    shared->unlock();
  }
  return shared;
}

SharedMutexFile::~SharedMutexFile() { ::close(m_fd); }

bool SharedMutexFile::setLock(short type, off_t byte, bool wait) {
  struct flock range = lockRange(type, byte);
  int rc;
  do {
    rc = fcntl(m_fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool SharedMutexFile::tryLock() {
  // Remembering the lock makes repeated polls cheap and harmless. False covers a failed call as
  // well as a lock held elsewhere.
  if (!m_locked) m_locked = setLock(F_WRLCK, kOwnershipByte, false);
  return m_locked;
}

void SharedMutexFile::unlock() {
  if (m_locked) setLock(F_UNLCK, kOwnershipByte, false);
  m_locked = false;
}

bool SharedMutexFile::markedHeld() const {
  char marker[kMarkerSize] = {};
  const ssize_t got = pread(m_fd, marker, sizeof marker, 0);
  // Only the first four characters count, so "held 1234" matches whatever the process id. A new,
  // empty file or a failed read counts as not held.
  return got >= static_cast<ssize_t>(sizeof kHeld - 1) && std::memcmp(marker, kHeld, sizeof kHeld - 1) == 0;
}

void SharedMutexFile::markHeld() {
  char text[kMarkerSize];
  std::snprintf(text, sizeof text, "%s %ld", kHeld, static_cast<long>(getpid()));
  writeMarker(text);
}

void SharedMutexFile::markFree() { writeMarker("free"); }

void SharedMutexFile::writeMarker(const char* text) {
  // Fixed size, padded with newlines, so a marker never keeps a longer
  // predecessor's tail.
  char marker[kMarkerSize];
  std::memset(marker, '\n', sizeof marker);
  // The terminator is not copied: "free" gives 4 characters and 28 newlines.
  std::memcpy(marker, text, std::min(std::strlen(text), sizeof marker));
  // A failed write loses only the abandonment hint; the lock still
  // serialises the owners.
  [[maybe_unused]] const ssize_t written = pwrite(m_fd, marker, sizeof marker, 0);
}

}  // namespace platform
