#include "files/TemporaryDrive.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <charconv>
#include <mutex>
#include <string>
#include <system_error>

namespace platform {
namespace {

constexpr std::string_view kPrefix = "qbmachine-";

int openLock(const std::filesystem::path& folder) {
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

// The owner's pid in a folder name of ours, 0 for any other name.
pid_t ownerOf(std::string_view name) {
  if (!name.starts_with(kPrefix)) return 0;
  name.remove_prefix(kPrefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-') return 0;
  return pid > 0 ? pid : 0;
}

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::unique_ptr<TemporaryDrive> TemporaryDrive::make() {
  std::error_code ec;
  const auto temporaries = std::filesystem::temp_directory_path(ec);
  if (ec) return nullptr;
  static std::once_flag swept;
  std::call_once(swept, [&] { removeLeftovers(temporaries); });
  std::string pattern = (temporaries / (std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return nullptr;
  // Until the lock is held the owner's pid, alive, keeps the folder.
  const int lock = openLock(pattern);
  if (lock < 0 || ::flock(lock, LOCK_SH) != 0) {
    if (lock >= 0) ::close(lock);
    std::filesystem::remove_all(pattern, ec);
    return nullptr;
  }
  return std::unique_ptr<TemporaryDrive>(new TemporaryDrive(pattern, lock));
}

TemporaryDrive::TemporaryDrive(std::filesystem::path folder, int lock)
    : m_folder(std::move(folder)), m_lock(lock), m_owner(::getpid()) {}

TemporaryDrive::~TemporaryDrive() {
  if (m_owner == ::getpid()) {
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
  }
  // A forked child's close leaves the lock, shared with its parent, held.
  ::close(m_lock);
}

void TemporaryDrive::removeLeftovers(const std::filesystem::path& temporaries) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(temporaries, ec), end; !ec && it != end; it.increment(ec)) {
    const pid_t owner = ownerOf(it->path().filename().native());
    if (!owner || owner == ::getpid() || !processGone(owner)) continue;
    const int lock = openLock(it->path());
    if (lock < 0) continue;
    // Held while removing, so that two processes never remove one folder.
    std::error_code removeError;
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) std::filesystem::remove_all(it->path(), removeError);
    ::close(lock);
  }
}

}  // namespace platform
